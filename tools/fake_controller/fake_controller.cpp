/*
 * Answers RPC requests on a REP socket and sends frames on a PUB socket, building replies through
 * protobuf reflection from tables keyed by hash. A server thread takes a request from Serve
 * through Answer to BuildReply, where a queued fault or a scripted reply can change the outcome.
 * Add requests also leave topics behind, which an optional publisher thread turns into periodic
 * frames. Tables, scripts, records, topics and run flags are shared under mu_, and cv_ announces
 * new requests, connection changes, resuming and stopping. Start must succeed before frames can be
 * published, and Stop joins both threads before it closes the publish socket.
 */
#include "tools/fake_controller/fake_controller.h"

#include <nng/protocol/pubsub0/pub.h>
#include <nng/protocol/reqrep0/rep.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "message_type/publish_topic.pb.h"
#include "selvane/controller_proto_pb/new_message.h"
#include "selvane/pbcodec/frame.h"
#include "protocal/publish.pb.h"
#include "request_base.pb.h"
#include "request_publish_topic.pb.h"
#include "response_base.pb.h"
#include "response_publish_table.pb.h"
#include "response_rpc_table.pb.h"

namespace fake_controller {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// 32-bit FNV-1a: each byte is XORed in before the multiply, and the product wraps modulo 2^32. An
// empty string returns the starting value 2166136261, and "a" gives 0xE40C292C.
uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  // Reading bytes as unsigned keeps values of 0x80 and above from sign-extending into the upper 24
  // bits of the hash.
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Drops a "(...)" tail so that the name can be looked up in the schema: "A.B(x)" becomes "A.B".
// Without a parenthesis find returns npos and substr keeps the whole name.
std::string CutType(const std::string& name) { return name.substr(0, name.find('(')); }

toolbelt::Error NngErr(int rv) { return toolbelt::Error::New(nng_strerror(rv)); }

// Sets the sub-field `sub` of the message field `field`, creating it.
void SetNestedUint(pb::Message* m, const char* field, const char* sub, uint64_t v) {
  const FD* f = m->GetDescriptor()->FindFieldByName(field);
  // Reply types differ in their fields, so a field that is absent or of another shape is passed
  // over silently.
  if (!f || f->cpp_type() != FD::CPPTYPE_MESSAGE || f->is_repeated()) return;
  pb::Message* s = m->GetReflection()->MutableMessage(m, f);
  const FD* sf = s->GetDescriptor()->FindFieldByName(sub);
  if (!sf) return;
  const pb::Reflection* r = s->GetReflection();
  switch (sf->cpp_type()) {
    case FD::CPPTYPE_UINT64:
      // In a repeated field the first element is overwritten, or one is added when the list is
      // empty: {0, 7} with v = 5 becomes {5, 7}.
      sf->is_repeated() ? (r->FieldSize(*s, sf) ? r->SetRepeatedUInt64(s, sf, 0, v) : r->AddUInt64(s, sf, v))
                        : r->SetUInt64(s, sf, v);
      break;
    case FD::CPPTYPE_UINT32: r->SetUInt32(s, sf, static_cast<uint32_t>(v)); break;
    // The cast keeps the low 32 bits, so 0xFFFFFFFF is stored as -1 here, while a uint32 field
    // holds it unchanged.
    case FD::CPPTYPE_INT32: r->SetInt32(s, sf, static_cast<int32_t>(v)); break;
    case FD::CPPTYPE_INT64: r->SetInt64(s, sf, static_cast<int64_t>(v)); break;
    case FD::CPPTYPE_ENUM: r->SetEnumValue(s, sf, static_cast<int>(v)); break;
    default: break;
  }
}

}  // namespace

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Values already set are kept, so this can run again after a script has edited the message. The
// recursion creates singular sub-messages as it goes, so a type that contains itself through
// singular fields must not be passed: it would never end.
void FillDefaults(pb::Message* m) {
  const pb::Descriptor* d = m->GetDescriptor();
  const pb::Reflection* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        // Only elements already present are completed; an empty list stays empty.
        for (int k = 0; k < r->FieldSize(*m, f); ++k) FillDefaults(r->MutableRepeatedMessage(m, f, k));
      } else {
        FillDefaults(r->MutableMessage(m, f));
      }
      continue;
    }
    // In proto2 a required field counts as missing until it is set, even if its default would do,
    // so the default is written explicitly. Optional and repeated scalars stay as they are.
    if (!f->is_required() || r->HasField(*m, f)) continue;
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32: r->SetInt32(m, f, f->default_value_int32()); break;
      case FD::CPPTYPE_INT64: r->SetInt64(m, f, f->default_value_int64()); break;
      case FD::CPPTYPE_UINT32: r->SetUInt32(m, f, f->default_value_uint32()); break;
      case FD::CPPTYPE_UINT64: r->SetUInt64(m, f, f->default_value_uint64()); break;
      case FD::CPPTYPE_DOUBLE: r->SetDouble(m, f, f->default_value_double()); break;
      case FD::CPPTYPE_FLOAT: r->SetFloat(m, f, f->default_value_float()); break;
      case FD::CPPTYPE_BOOL: r->SetBool(m, f, f->default_value_bool()); break;
      case FD::CPPTYPE_ENUM: r->SetEnum(m, f, f->default_value_enum()); break;
      case FD::CPPTYPE_STRING: r->SetString(m, f, f->default_value_string()); break;
      default: break;
    }
  }
}

FakeController::FakeController(Options o)
    : opt_(std::move(o)), rpcRows_(DefaultRpcTable()), pubRows_(DefaultPublishTable()) {}

// The threads use the members, and destroying a joinable std::thread terminates the program, so
// both must be joined first.
FakeController::~FakeController() { Stop(); }

std::vector<RpcRow> FakeController::DefaultRpcTable() {
  std::vector<RpcRow> rows = {
      {kPublishTablePath, 0, "RequestMessageType.Void", "ResponseMessageType.Uint64_PublishTable"},
      {"/rpc/controller/getVersion", 0, "RequestMessageType.Void", "ResponseMessageType.Uint64_String"},
      {"/rpc/controller/setSpeedRatio", 0, "RequestMessageType.Double", "ResponseMessageType.Uint64"},
      {"/rpc/controller/getSpeedRatio", 0, "RequestMessageType.Void", "ResponseMessageType.Double"},
      {"/rpc/controller/getAlarmList", 0, "RequestMessageType.Void", "ResponseMessageType.Uint64List"},
      {"/rpc/register/getR", 0, "RequestMessageType.Int32", "ResponseMessageType.Uint64_RRegData"},
  };
  // Four kinds with an add and a delete row each make eight rows. NoteTopic and AutoPublishLoop
  // compare these paths literally, so a spelling changed here must be changed there too.
  for (const char* kind : {"Topic", "RegTopic", "IoTopic", "TrackingTopic"}) {
    rows.push_back({std::string("/rpc/publish/add") + kind, 0, "RequestMessageType.Topic", "ResponseMessageType.Uint64"});
    rows.push_back(
        {std::string("/rpc/publish/delete") + kind, 0, "RequestMessageType.Uint32", "ResponseMessageType.Uint64"});
  }
  // The zeros in the rows above are placeholders; the real hash is derived from the finished path.
  for (auto& r : rows) r.hash = Fnv1a(r.path);
  return rows;
}

std::vector<PublishRow> FakeController::DefaultPublishTable() {
  std::vector<PublishRow> rows = {
      {"/publish/controller/RobotStatus", 0, "MessageType.StatusInfoList"},
      {"/publish/controller/ProgramStatus", 0, "MessageType.ProgramStatusList"},
      {"/publish/controller/SpeedRatio", 0, "MessageType.Double"},
  };
  for (auto& r : rows) r.hash = Fnv1a(r.path);
  return rows;
}

// Hashes are taken as given, not computed from the paths. Answer holds mu_ while it looks up a row
// and builds the reply, so a request sees either the old table or the new one, not a mix.
void FakeController::SetRpcTable(std::vector<RpcRow> rows) {
  std::lock_guard<std::mutex> lk(mu_);
  rpcRows_ = std::move(rows);
}

void FakeController::SetPublishTable(std::vector<PublishRow> rows) {
  std::lock_guard<std::mutex> lk(mu_);
  pubRows_ = std::move(rows);
}

// Returns a copy, which stays valid when the table is replaced. If a path occurs twice, the first
// row wins.
std::optional<RpcRow> FakeController::Row(std::string_view path) const {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& r : rpcRows_)
    if (r.path == path) return r;
  return std::nullopt;
}

std::optional<PublishRow> FakeController::PublishRowOf(std::string_view path) const {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& r : pubRows_)
    if (r.path == path) return r;
  return std::nullopt;
}

void FakeController::SetReply(uint32_t hash, ReplyFn fn) {
  std::lock_guard<std::mutex> lk(mu_);
  replies_[hash] = std::move(fn);
}

// Faults for one hash form a queue: a later one takes effect only when those before it are used
// up.
void FakeController::AddFault(uint32_t hash, Fault f) {
  std::lock_guard<std::mutex> lk(mu_);
  faults_[hash].push_back(f);
}

void FakeController::ClearFaults() {
  std::lock_guard<std::mutex> lk(mu_);
  faults_.clear();
}

void FakeController::SetRecording(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  recording_ = on;
}

std::vector<Recorded> FakeController::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

std::vector<Recorded> FakeController::RequestsFor(std::string_view path) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<Recorded> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t FakeController::RequestCount() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_.size();
}

// Counts the stored requests, so ClearRequests starts the count again and nothing is added while
// recording is off. The wait releases mu_, which lets Answer record; the result is false if the
// timeout passes first.
bool FakeController::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

void FakeController::ClearRequests() {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.clear();
}

std::vector<std::string> FakeController::Violations() const {
  std::lock_guard<std::mutex> lk(mu_);
  return violations_;
}

std::vector<PipeEvent> FakeController::PipeEvents() const {
  std::lock_guard<std::mutex> lk(mu_);
  return pipeEvents_;
}

int FakeController::Pipes(Side side) const {
  std::lock_guard<std::mutex> lk(mu_);
  return side == Side::Rep ? repPipes_ : pubPipes_;
}

bool FakeController::WaitForPipes(Side side, int n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return (side == Side::Rep ? repPipes_ : pubPipes_) >= n; });
}

// Called by nng when a connection comes or goes. It takes mu_, so the sockets must not be listened
// on or closed by a thread that holds mu_.
void FakeController::OnPipe(nng_pipe p, nng_pipe_ev ev, void* arg) {
  auto* self = static_cast<FakeController*>(arg);
  std::lock_guard<std::mutex> lk(self->mu_);
  Side side = nng_socket_id(nng_pipe_socket(p)) == nng_socket_id(self->pub_) ? Side::Pub : Side::Rep;
  bool added = ev == NNG_PIPE_EV_ADD_POST;
  int& count = side == Side::Rep ? self->repPipes_ : self->pubPipes_;
  // Start registers only the add and remove events, so whatever is not an addition is a removal.
  count += added ? 1 : -1;
  self->pipeEvents_.push_back({side, added, std::chrono::steady_clock::now()});
  self->cv_.notify_all();
}

// opt_ does not change after construction, so the addresses can be built without the lock.
std::string FakeController::ReqAddr() const { return "ws://" + opt_.host + ":" + std::to_string(opt_.reqPort); }
std::string FakeController::SubAddr() const { return "ws://" + opt_.host + ":" + std::to_string(opt_.pubPort); }

bool FakeController::Running() const {
  std::lock_guard<std::mutex> lk(mu_);
  return running_;
}

toolbelt::Error FakeController::Start() {
  std::unique_lock<std::mutex> lk(mu_);
  if (running_) return {};
  nng_socket rep, pub;
  if (int rv = nng_rep0_open(&rep)) return NngErr(rv);
  if (int rv = nng_pub0_open(&pub)) {
    nng_close(rep);
    return NngErr(rv);
  }
  // OnPipe tells the sides apart by pub_, so the sockets must be stored before the first
  // connection can arrive.
  rep_ = rep;
  pub_ = pub;
  // Listening can lead to OnPipe calls, which need mu_.
  lk.unlock();
  // The callbacks are registered before listening so that the first connection is counted as well.
  for (nng_socket s : {rep, pub}) {
    nng_pipe_notify(s, NNG_PIPE_EV_ADD_POST, &FakeController::OnPipe, this);
    nng_pipe_notify(s, NNG_PIPE_EV_REM_POST, &FakeController::OnPipe, this);
  }
  std::string repUrl = ReqAddr() + "/", pubUrl = SubAddr() + "/";
  int rv = nng_listen(rep, repUrl.c_str(), nullptr, 0);
  if (rv == 0) rv = nng_listen(pub, pubUrl.c_str(), nullptr, 0);
  if (rv != 0) {
    nng_close(rep);
    nng_close(pub);
    return toolbelt::Error::Wrap(NngErr(rv), "listen " + repUrl + " / " + pubUrl);
  }
  lk.lock();
  // The flags are set before the threads exist. After an earlier Stop, stopping_ is still true,
  // and both loops would leave at once if it were not reset here.
  running_ = true;
  stopping_ = false;
  server_ = std::thread([this, rep] { Serve(rep); });
  if (opt_.autoPublish) publisher_ = std::thread([this] { AutoPublishLoop(); });
  return {};
}

void FakeController::Stop() {
  std::unique_lock<std::mutex> lk(mu_);
  if (!running_) return;
  // Clearing running_ first makes PublishFrame refuse new frames and a second Stop return at once.
  running_ = false;
  stopping_ = true;
  nng_socket rep = rep_, pub = pub_;
  // Wakes a server held by Freeze and a publisher waiting for its next pass; both then see
  // stopping_.
  cv_.notify_all();
  // The threads and OnPipe need mu_ to finish, so joining or closing with the lock held could
  // deadlock.
  lk.unlock();
  nng_close(rep);  // wakes the server's receive
  if (server_.joinable()) server_.join();
  if (publisher_.joinable()) publisher_.join();
  // Closed only after the publisher has been joined, so its loop does not outlive the socket.
  nng_close(pub);
  lk.lock();
  // A later Start begins without subscriptions, while tables, scripts, faults and recorded
  // requests stay.
  topics_.clear();
}

void FakeController::Freeze() {
  std::lock_guard<std::mutex> lk(mu_);
  frozen_ = true;
}

void FakeController::Resume() {
  std::lock_guard<std::mutex> lk(mu_);
  frozen_ = false;
  cv_.notify_all();
}

void FakeController::Serve(nng_socket rep) {
  for (;;) {
    char* buf = nullptr;
    size_t len = 0;
    // nng allocates the buffer, so it is copied into a string and returned with nng_free and the
    // same length.
    if (nng_recv(rep, &buf, &len, NNG_FLAG_ALLOC) != 0) return;  // closed
    std::string frame(buf, len);
    nng_free(buf, len);
    {
      std::unique_lock<std::mutex> lk(mu_);
      // The freeze is checked after the receive, so the frame in hand is held and answered on
      // Resume. If Stop comes first, it is dropped unanswered.
      cv_.wait(lk, [this] { return !frozen_ || stopping_; });
      if (stopping_) return;
    }
    std::optional<std::string> reply = Answer(frame);
    // Without a reply the loop simply receives the next request, and the client of this one hears
    // nothing.
    if (!reply) continue;
    // Send errors other than a closed socket are passed over, so one lost client does not end the
    // service.
    if (nng_send(rep, reply->data(), reply->size(), 0) == NNG_ECLOSED) return;
  }
}

// Needs mu_ held. With times = 2 the first call leaves 1 and the second reaches 0 and removes the
// fault. A count of zero or less is not decremented, so that fault stays in front until
// ClearFaults.
std::optional<Fault> FakeController::TakeFault(uint32_t hash) {
  auto it = faults_.find(hash);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Fault f = it->second.front();
  if (f.times > 0 && --it->second.front().times == 0) it->second.pop_front();
  return f;
}

// Needs mu_ held. Authority and time are checked independently, so one request can add two
// violations.
void FakeController::CheckTableRequest(const Recorded& rec, int wantAuthority, const char* what, bool* ok) {
  *ok = true;
  auto* v = dynamic_cast<const RequestMessageType::Void*>(rec.message.get());
  if (!v) {
    violations_.push_back(std::string(what) + ": request does not decode as RequestMessageType.Void");
    *ok = false;
    return;
  }
  if (v->property().authority() != wantAuthority) {
    violations_.push_back(std::string(what) + ": authority " + std::to_string(v->property().authority()));
    *ok = false;
  }
  // Both values are made signed before subtracting, so a stamp 6000 ms in the past gives -6000 and
  // not a huge unsigned number. Exactly 5000 ms either way still passes.
  int64_t skew = static_cast<int64_t>(v->header().time_stamp()) - static_cast<int64_t>(NowMs());
  if (skew < -5000 || skew > 5000) {
    violations_.push_back(std::string(what) + ": time stamp " + std::to_string(v->header().time_stamp()));
    *ok = false;
  }
}

// Records the request and builds its reply in one locked step, then applies Delay and NoReply with
// the lock released. An empty result means that nothing is sent.
std::optional<std::string> FakeController::Answer(const std::string& frame) {
  std::optional<Fault> fault;
  std::string reply;
  {
    std::lock_guard<std::mutex> lk(mu_);
    Recorded rec;
    rec.frame = frame;
    rec.at = std::chrono::steady_clock::now();
    std::optional<RpcRow> row;
    std::string_view payload;
    if (pbcodec::DecodeFrame(frame, &rec.hash, &payload)) {
      std::string reqType;
      if (rec.hash == kRpcTableHash) {
        reqType = "RequestMessageType.Void";
      } else {
        // The search does not stop at a match, so of several rows with the same hash the last one
        // counts. Rows with an empty path are listed in the table download but not matched here.
        for (const auto& r : rpcRows_)
          if (r.hash == rec.hash && !r.path.empty()) row = r;
        if (row) {
          rec.path = row->path;
          reqType = CutType(row->request_type);
        }
      }
      if (auto m = controller_proto_pb::NewMessage(reqType)) {
        // Parsing also fails when a required field is missing, and the message then stays null.
        if (m->ParseFromArray(payload.data(), static_cast<int>(payload.size()))) rec.message = std::move(m);
      }
    }
    fault = TakeFault(rec.hash);
    bool delayed = fault && fault->kind == FaultKind::Delay;
    // A delayed reply is otherwise normal, so BuildReply is not told about the delay.
    reply = BuildReply(rec, row, delayed ? std::nullopt : fault);
    // This must come before the record is moved away below. The topic is noted whatever fault was
    // drawn.
    if (rec.path.rfind("/rpc/publish/", 0) == 0) NoteTopic(rec);
    if (recording_) requests_.push_back(std::move(rec));
    cv_.notify_all();
  }
  if (!fault) return reply;
  switch (fault->kind) {
    case FaultKind::Delay: {
      auto until = std::chrono::steady_clock::now() + fault->delay;
      // Sleeping in 5 ms steps lets Stop cut a long delay short. The server thread is busy
      // meanwhile, so later requests wait too.
      while (std::chrono::steady_clock::now() < until) {
        {
          std::lock_guard<std::mutex> lk(mu_);
          if (stopping_) return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return reply;
    }
    case FaultKind::NoReply: return std::nullopt;
    default: return reply;
  }
}

// Runs with mu_ held. Faults that replace the whole frame return first, so for them neither the
// table check nor the script runs; the others alter a finished reply at the end.
std::string FakeController::BuildReply(const Recorded& rec, const std::optional<RpcRow>& row,
                                       std::optional<Fault> fault) {
  const uint32_t hash = rec.hash;
  if (fault) {
    switch (fault->kind) {
      case FaultKind::ShortFrame: return pbcodec::EncodeFrame(hash, "").substr(0, 3);
      case FaultKind::HashOnly: return pbcodec::EncodeFrame(hash, "");
      case FaultKind::Garbage: return pbcodec::EncodeFrame(hash, std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11));
      case FaultKind::ReplySize: {
        std::string s = pbcodec::EncodeFrame(hash, "");
        // Size 10 gives the 4 hash bytes and 6 zeros; size 2 is cut by the second resize to the
        // first 2 hash bytes.
        s.resize(std::max<size_t>(fault->size, pbcodec::kFrameHeaderSize), '\0');
        s.resize(fault->size);
        return s;
      }
      default: break;
    }
  }
  std::unique_ptr<pb::Message> msg;
  uint64_t headerCode = 0;
  int authority = 0;
  if (hash == kRpcTableHash) {
    auto t = std::make_unique<ResponseMessageType::Uint64_RpcTable>();
    bool ok = true;
    CheckTableRequest(rec, 3, "rpc table", &ok);
    // A failed check changes only the header code; the full table is still sent.
    if (!ok) headerCode = 1;
    for (const auto& r : rpcRows_) {
      auto* e = t->mutable_data()->add_element();
      e->set_path(r.path);
      e->set_hash(r.hash);
      e->set_request_message_type(r.request_type);
      e->set_response_message_type(r.response_type);
    }
    authority = 3;
    msg = std::move(t);
  } else if (row && row->path == kPublishTablePath) {
    auto t = std::make_unique<ResponseMessageType::Uint64_PublishTable>();
    bool ok = true;
    CheckTableRequest(rec, 0, "publish table", &ok);
    if (!ok) headerCode = 1;
    for (const auto& r : pubRows_) {
      auto* e = t->mutable_data()->add_element();
      e->set_path(r.path);
      e->set_hash(r.hash);
      e->set_message_type(r.message_type);
    }
    msg = std::move(t);
  } else if (row) {
    msg = controller_proto_pb::NewMessage(CutType(row->response_type));
  }
  if (!msg) {
    // Unknown hash (or a reply type the schema lacks): a plain error reply.
    auto u = std::make_unique<ResponseMessageType::Uint64>();
    u->mutable_data()->set_data(0xFFFFFFFFull);
    headerCode = 0xFFFFFFFFull;
    msg = std::move(u);
  }
  SetNestedUint(msg.get(), "header", "time_stamp", NowMs());
  SetNestedUint(msg.get(), "header", "package_left", 0);
  SetNestedUint(msg.get(), "header", "error_code", headerCode);
  SetNestedUint(msg.get(), "property", "authority", static_cast<uint64_t>(authority));
  FillDefaults(msg.get());
  // The script runs under mu_, which is not recursive, so it must not call methods of this
  // controller that lock. It sees the completed reply and may overwrite any of it, the header
  // included.
  if (auto it = replies_.find(hash); it != replies_.end() && it->second) {
    it->second(rec, msg.get());
    // Sub-messages the script added may lack required fields of their own.
    FillDefaults(msg.get());
  }
  uint32_t frameHash = hash;
  // Applied after the script, so a fault's code wins over one the script has set.
  if (fault) {
    switch (fault->kind) {
      case FaultKind::WrongHash: frameHash = fault->hash; break;
      case FaultKind::MissingRequired: {
        const FD* h = msg->GetDescriptor()->FindFieldByName("header");
        if (h) msg->GetReflection()->ClearField(msg.get(), h);
        // The partial form skips the check for required fields, which this reply fails on purpose.
        return pbcodec::EncodeFrame(frameHash, msg->SerializePartialAsString());
      }
      case FaultKind::AlarmCode: SetNestedUint(msg.get(), "header", "error_code", fault->code); break;
      case FaultKind::InnerAlarmCode: {
        const std::string& type = msg->GetDescriptor()->full_name();
        if (type == "ResponseMessageType.Uint64" || type == "ResponseMessageType.Uint64List")
          SetNestedUint(msg.get(), "data", "data", fault->code);
        else
          SetNestedUint(msg.get(), "error_code", "data", fault->code);
        break;
      }
      default: break;
    }
  }
  return pbcodec::EncodeFrame(frameHash, msg->SerializePartialAsString());
}

// The socket is copied under the lock and used outside it, so a send does not hold up requests or
// connection callbacks.
toolbelt::Error FakeController::PublishFrame(std::string_view frame) {
  nng_socket pub;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!running_) return toolbelt::Error::New("fake controller not running");
    pub = pub_;
  }
  if (int rv = nng_send(pub, const_cast<char*>(frame.data()), frame.size(), 0)) return NngErr(rv);
  return {};
}

toolbelt::Error FakeController::Publish(uint32_t topicHash, const pb::Message& publish) {
  return PublishFrame(pbcodec::EncodeFrame(topicHash, publish.SerializePartialAsString()));
}

// Needs mu_ held. A delete removes the topic by hash alone, whichever kind the path names, and an
// unknown hash changes nothing. Adding a hash again replaces the topic and restarts its count.
void FakeController::NoteTopic(const Recorded& rec) {
  if (rec.path.rfind("/rpc/publish/delete", 0) == 0) {
    if (auto* u = dynamic_cast<const RequestMessageType::Uint32*>(rec.message.get()))
      topics_.erase(static_cast<int32_t>(u->data().data()));
    return;
  }
  auto* t = dynamic_cast<const RequestMessageType::Topic*>(rec.message.get());
  if (!t) return;
  Topic topic;
  topic.kind = rec.path;
  topic.topicHash = t->data().topic_hash();
  // The floor of 10 ms matches the pass interval of AutoPublishLoop: a requested 3 becomes 10.
  topic.periodMs = std::max(10, t->data().time_min());
  topic.elements.assign(t->data().element_hash_list().begin(), t->data().element_hash_list().end());
  topic.next = std::chrono::steady_clock::now();
  topics_[topic.topicHash] = std::move(topic);
}

void FakeController::AutoPublishLoop() {
  for (;;) {
    std::vector<std::string> frames;
    {
      std::unique_lock<std::mutex> lk(mu_);
      // The timed wait is both the 10 ms tick and the exit. Other notifications do not satisfy the
      // predicate and so do not shorten the tick.
      if (cv_.wait_for(lk, std::chrono::milliseconds(10), [&] { return stopping_; })) return;
      if (frozen_) continue;
      auto now = std::chrono::steady_clock::now();
      for (auto& [hash, topic] : topics_) {
        if (now < topic.next) continue;
        // Counting from now rather than from the due time avoids a burst after a freeze. With a
        // period of 100, a topic due at 1000 and seen at 1007 is next due at 1107.
        topic.next = now + std::chrono::milliseconds(topic.periodMs);
        ++topic.count;
        Comm::Publish p;
        p.set_time_stamp(NowMs());
        for (int32_t e : topic.elements) {
          std::unique_ptr<pb::Message> value;
          // Takes bits 16 to 23 of the element: 0x00040001 gives 4, which selects
          // "MessageType.RValue" for a register topic, and 0x00100003 gives 16, a Double for an
          // I/O topic.
          uint32_t kind = (static_cast<uint32_t>(e) >> 16) & 0xFF;
          if (topic.kind == "/rpc/publish/addTopic") {
            for (const auto& r : pubRows_)
              if (r.hash == static_cast<uint32_t>(e)) value = controller_proto_pb::NewMessage(CutType(r.message_type));
          } else if (topic.kind == "/rpc/publish/addRegTopic") {
            static const char* regTypes[] = {"MessageType.PrValue", "MessageType.HrValue", "MessageType.SrValue",
                                             "MessageType.MrValue", "MessageType.RValue",  "MessageType.SkValue",
                                             "MessageType.VrValue", "MessageType.PlData"};
            if (kind < 8) value = controller_proto_pb::NewMessage(regTypes[kind]);
          } else if (topic.kind == "/rpc/publish/addIoTopic") {
            value = controller_proto_pb::NewMessage(kind >= 16 ? "MessageType.Double" : "MessageType.Bool");
            if (value) {
              const FD* f = value->GetDescriptor()->FindFieldByName("data");
              // The count makes successive values differ: a Bool goes true, false, true from the
              // first frame on, and a Double climbs 1, 2, 3.
              if (f && f->cpp_type() == FD::CPPTYPE_BOOL) value->GetReflection()->SetBool(value.get(), f, topic.count % 2);
              if (f && f->cpp_type() == FD::CPPTYPE_DOUBLE)
                value->GetReflection()->SetDouble(value.get(), f, static_cast<double>(topic.count));
            }
          } else {
            auto l = std::make_unique<MessageType::Uint64List>();
            l->add_data(topic.count);
            value = std::move(l);
          }
          // An element with no matching row or type is left out; the frame is still sent with the
          // others, or with none.
          if (!value) continue;
          FillDefaults(value.get());
          auto* el = p.add_element();
          el->set_hash(static_cast<uint32_t>(e));
          el->set_data(value->SerializePartialAsString());
        }
        // Frames are only collected here, because PublishFrame locks mu_ itself and would deadlock
        // inside this block.
        frames.push_back(pbcodec::EncodeFrame(static_cast<uint32_t>(hash), p.SerializePartialAsString()));
      }
    }
    // The publish socket fails only once closed, at stop: the rest would fail alike.
    for (const auto& f : frames) {
      if (PublishFrame(f)) break;
    }
  }
}

}  // namespace fake_controller
