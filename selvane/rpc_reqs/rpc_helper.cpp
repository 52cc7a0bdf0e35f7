/*
 * Turns a path and its parameters into a framed protobuf request and the reply frame back into a
 * Map or message. Hashes and type names come from tables fetched from the controller, so
 * InitRPCTable has to succeed before InitPublishTable, which finds its own path in the RPC table.
 * Both request roads end in sendBasicRequest, which holds mu_ from Send through Recv. The tables
 * have their own lock, tableMu_, so lookups go on while a request waits for its reply.
 */
#include "selvane/rpc_reqs/rpc_helper.h"

#include <google/protobuf/descriptor.h>

#include <vector>

#include "selvane/controller_proto_pb/new_message.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/frame.h"
#include "request_base.pb.h"
#include "response_publish_table.pb.h"
#include "response_rpc_table.pb.h"
#include "selvane/rpc_reqs/consts.h"
#include "toolbelt/logger/logger.h"

namespace rpc_reqs {

namespace pb = google::protobuf;
namespace logger = toolbelt::logger;
using FD = pb::FieldDescriptor;
using toolbelt::Error;
using toolbelt::Sprintf;

namespace {

// The checks every reply frame passes before its payload is read.
Error CheckFrame(std::string_view frame, uint32_t want, std::string_view* payload) {
  uint32_t got = 0;
  if (!pbcodec::DecodeFrame(frame, &got, payload)) return Error::New("响应数据太短");
  // A reply carries the hash of its request; a different one means the payload would be decoded as
  // the wrong message type.
  if (got != want) return Error::New(Sprintf("响应hash不匹配: got 0x%X, expected 0x%X", got, want));
  return {};
}

// Type names in the tables may carry a "(...)" tail; the name ends before it.
std::string CutAtParen(const std::string& name) { return name.substr(0, name.find('(')); }

// Null when the message type has no field of that name; the callers below treat that as nothing to
// set or read.
const FD* FindField(const pb::Message& m, std::string_view name) {
  return m.GetDescriptor()->FindFieldByName(std::string(name));
}

}  // namespace

// Wall-clock time, because it is sent in header.time_stamp; a steady_clock value would mean
// nothing to the controller.
uint64_t UnixMilli() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

RPCHelper::RPCHelper(std::shared_ptr<spsock::ReqSocket> socket, size_t maxWaitingCalls,
                     std::chrono::milliseconds turnWait)
    : calls_(maxWaitingCalls), turnWait_(turnWait), socket_(std::move(socket)) {}

// Taking mu_ waits for an exchange in progress, so the old socket is not closed between its Send
// and its Recv. It is closed explicitly because others may still hold a pointer to it.
void RPCHelper::ReplaceSocket(std::shared_ptr<spsock::ReqSocket> socket) {
  std::lock_guard<std::mutex> lk(mu_);
  if (socket_) socket_->Close();
  socket_ = std::move(socket);
}

std::shared_ptr<spsock::ReqSocket> RPCHelper::Socket() const {
  std::lock_guard<std::mutex> lk(mu_);
  return socket_;
}

Error RPCHelper::sendBasicRequest(uint32_t hash, std::string_view payload, std::string* reply) {
  // Held until the reply is in: a REQ socket has one request outstanding, and a Send from another
  // thread in between would spoil this exchange.
  std::lock_guard<std::mutex> lk(mu_);
  std::string frame = pbcodec::EncodeFrame(hash, payload);
  logger::Debugf("发送RPC请求 (hash=0x%X, size=%d bytes)", hash, frame.size());
  if (!socket_) return Error::Wrap(Error::New("no socket"), "发送请求失败");
  if (Error err = socket_->Send(frame)) {
    // Time-outs of Send and Recv add to the same run, while other errors leave it unchanged:
    // time-out, refused send, time-out counts 2.
    if (err.Is(toolbelt::ErrorKind::Timeout)) ++timeoutsInARow_;
    return Error::Wrap(err, "发送请求失败");
  }
  std::string got;
  if (Error err = socket_->Recv(&got)) {
    if (err.Is(toolbelt::ErrorKind::Timeout)) ++timeoutsInARow_;
    return Error::Wrap(err, "接收响应失败");
  }
  // Reset before the frame is checked: even a reply with a wrong hash shows that the controller
  // answers.
  timeoutsInARow_ = 0;
  ++replies_;
  std::string_view body;
  if (Error err = CheckFrame(got, hash, &body)) return err;
  // `body` is only a view, so the bytes are copied out before `got` goes away.
  reply->assign(body);
  return {};
}

// ---------------------------------------------------------------- tables

Error RPCHelper::InitRPCTable() {
  logger::Infof("开始从控制器获取RPC表...");
  RequestMessageType::Void req;
  if (Error err = setCommonFieldsToMessage(&req, Comm::ADMINISTRATOR)) return Error::Wrap(err, "设置通用字段失败");
  std::string payload;
  if (Error err = pbcodec::Encode(req, &payload)) return Error::Wrap(err, "序列化Void消息失败");
  std::string reply;
  // Sent under a fixed hash, since the table that maps paths to hashes is not there yet.
  if (Error err = sendBasicRequest(GetRpcTable, payload, &reply)) return Error::Wrap(err, "RPC请求失败");
  // sendBasicRequest has stripped the frame head, but the parser takes a whole frame, so the head
  // is put back.
  std::string frame = pbcodec::EncodeFrame(GetRpcTable, reply);
  if (Error err = parseRPCTableResponse(frame)) return Error::Wrap(err, "解析RPC表响应失败");
  return {};
}

Error RPCHelper::parseRPCTableResponse(std::string_view frame) {
  std::string_view payload;
  if (Error err = CheckFrame(frame, GetRpcTable, &payload)) return err;
  logger::Infof("开始解析RPC表proto数据，长度: %d", payload.size());
  ResponseMessageType::Uint64_RpcTable resp;
  if (Error err = pbcodec::Decode(payload, &resp)) return Error::Wrap(err, "proto解析失败");
  logger::Infof("成功解析RPC表消息");
  // Only an absent `data` fails; one that is present without elements adds no rows and still
  // succeeds.
  if (!resp.has_data()) return Error::New("RPC表数据为空");

  // Rows are made before the table lock is taken.
  std::vector<RpcRow> rows;
  for (const auto& e : resp.data().element()) {
    if (e.path().empty()) continue;
    auto row = std::make_shared<MessageType::RpcTableElement>(e);
    // "Foo(bar)" becomes "Foo"; a name without a parenthesis is kept whole. NewMessage is later
    // asked for the cut name.
    row->set_request_message_type(CutAtParen(e.request_message_type()));
    row->set_response_message_type(CutAtParen(e.response_message_type()));
    rows.push_back(std::move(row));
  }
  size_t n;
  {
    // One lock spans both maps, so a reader does not find a row by path that is still missing by
    // hash. Nothing is cleared first: after a reconnect new rows replace those with the same path
    // or hash, and paths the controller no longer lists stay. Of two rows with one path, the later
    // wins.
    std::unique_lock<std::shared_mutex> lk(tableMu_);
    for (auto& row : rows) {
      rpcTable_[row->path()] = row;
      rpcHashTable_[row->hash()] = row;
    }
    n = rpcTable_.size();
  }
  logger::Infof("成功解析RPC表，包含 %d 个条目", n);
  return {};
}

Error RPCHelper::InitPublishTable() {
  logger::Infof("开始从控制器获取发布表...");
  RequestMessageType::Void req;
  std::unique_ptr<pb::Message> reply;
  // An ordinary call by path: the RPC table supplies its hash and the type of its reply.
  if (Error err = SendRPCRequestByMessage(GetPublishTable, &req, &reply)) return Error::Wrap(err, "获取发布表失败");
  // The reply's type was picked by name from the RPC table, so it may be another message; the cast
  // then gives null and the fetch fails.
  auto* table = dynamic_cast<ResponseMessageType::Uint64_PublishTable*>(reply.get());
  if (!table || !table->has_data()) return Error::New("获取发布表失败");

  std::vector<PublishRow> rows;
  for (const auto& e : table->data().element()) {
    if (e.path().empty()) continue;
    auto row = std::make_shared<MessageType::PublishTableElement>(e);
    row->set_message_type(CutAtParen(e.message_type()));
    rows.push_back(std::move(row));
  }
  size_t n;
  {
    // Merged as in the RPC table: same keys are replaced, other rows stay.
    std::unique_lock<std::shared_mutex> lk(tableMu_);
    for (auto& row : rows) {
      publishTable_[row->path()] = row;
      publishHashTable_[row->hash()] = row;
    }
    n = publishTable_.size();
  }
  logger::Infof("成功解析发布表，包含 %d 个条目", n);
  return {};
}

RpcRow RPCHelper::GetRPCItem(std::string_view path) const {
  RpcRow row;
  {
    std::shared_lock<std::shared_mutex> lk(tableMu_);
    // The shared pointer is copied under the lock, so the caller's row stays valid when a later
    // fetch replaces it in the table.
    if (auto it = rpcTable_.find(path); it != rpcTable_.end()) row = it->second;
  }
  if (!row) logger::Warnf("RPC路径 '%s' 未找到", path);
  return row;
}

PublishRow RPCHelper::GetPublishItem(std::string_view path) const {
  PublishRow row;
  {
    std::shared_lock<std::shared_mutex> lk(tableMu_);
    if (auto it = publishTable_.find(path); it != publishTable_.end()) row = it->second;
  }
  if (!row) logger::Warnf("发布路径 '%s' 未找到", path);
  return row;
}

RpcRow RPCHelper::GetRPCItemByHash(uint32_t hash) const {
  std::shared_lock<std::shared_mutex> lk(tableMu_);
  // An unknown hash gives null without the warn line that the lookups by path write.
  auto it = rpcHashTable_.find(hash);
  return it == rpcHashTable_.end() ? nullptr : it->second;
}

PublishRow RPCHelper::GetPublishItemByHash(uint32_t hash) const {
  std::shared_lock<std::shared_mutex> lk(tableMu_);
  auto it = publishHashTable_.find(hash);
  return it == publishHashTable_.end() ? nullptr : it->second;
}

size_t RPCHelper::RPCTableSize() const {
  std::shared_lock<std::shared_mutex> lk(tableMu_);
  return rpcTable_.size();
}

size_t RPCHelper::PublishTableSize() const {
  std::shared_lock<std::shared_mutex> lk(tableMu_);
  return publishTable_.size();
}

// ---------------------------------------------------------------- common fields and reflection

Error RPCHelper::setCommonFieldsToMessage(pb::Message* msg, Comm::Authority authority) {
  // Only a null message fails. A message type without `header` or `property` passes unchanged,
  // since setNestedField skips what it does not find.
  if (!msg) return Error::New("消息为空");
  setNestedField(msg, "header", "time_stamp", UnixMilli());
  setNestedField(msg, "property", "authority", static_cast<uint64_t>(authority));
  return {};
}

void RPCHelper::setNestedField(pb::Message* msg, std::string_view field, std::string_view sub, uint64_t value) {
  const FD* f = FindField(*msg, field);
  if (!f || f->cpp_type() != FD::CPPTYPE_MESSAGE || f->is_repeated()) return;
  // Creates the submessage if it was unset, so it counts as present from here on even when `sub`
  // is not found in it.
  pb::Message* s = msg->GetReflection()->MutableMessage(msg, f);
  const FD* sf = FindField(*s, sub);
  if (!sf || sf->is_repeated()) return;
  const pb::Reflection* r = s->GetReflection();
  // Protobuf's reflection setters abort the program on a type mismatch, so the setter follows the
  // field's declared type. A 32-bit field keeps the low 32 bits: 0x100000005 is stored as 5.
  // Strings, floats and messages are left alone.
  switch (sf->cpp_type()) {
    case FD::CPPTYPE_UINT64: r->SetUInt64(s, sf, value); break;
    case FD::CPPTYPE_UINT32: r->SetUInt32(s, sf, static_cast<uint32_t>(value)); break;
    case FD::CPPTYPE_INT64: r->SetInt64(s, sf, static_cast<int64_t>(value)); break;
    case FD::CPPTYPE_INT32: r->SetInt32(s, sf, static_cast<int32_t>(value)); break;
    case FD::CPPTYPE_BOOL: r->SetBool(s, sf, value != 0); break;
    case FD::CPPTYPE_ENUM: r->SetEnumValue(s, sf, static_cast<int>(value)); break;
    default: break;
  }
}

const pb::Message* RPCHelper::getNestedMessage(const pb::Message& msg, std::string_view field) {
  const FD* f = FindField(msg, field);
  if (!f || f->cpp_type() != FD::CPPTYPE_MESSAGE || f->is_repeated()) return nullptr;
  // GetMessage on an unset field returns the default instance, which would pass for a real one
  // full of zeros. The pointer returned below belongs to `msg` and must not outlive it.
  if (!msg.GetReflection()->HasField(msg, f)) return nullptr;
  return &msg.GetReflection()->GetMessage(msg, f);
}

bool RPCHelper::getUint64FromNestedField(const pb::Message& msg, std::string_view field, std::string_view sub,
                                         uint64_t* out) {
  const pb::Message* s = getNestedMessage(msg, field);
  if (!s) return false;
  const FD* sf = FindField(*s, sub);
  // *out is written only when true is returned, so a caller's preset value survives a missing
  // field. Signed fields are not read either.
  if (!sf || sf->is_repeated() || !s->GetReflection()->HasField(*s, sf)) return false;
  switch (sf->cpp_type()) {
    case FD::CPPTYPE_UINT64: *out = s->GetReflection()->GetUInt64(*s, sf); return true;
    case FD::CPPTYPE_UINT32: *out = s->GetReflection()->GetUInt32(*s, sf); return true;
    default: return false;
  }
}

bool RPCHelper::getUint64FromNestedList(const pb::Message& msg, std::string_view field, std::string_view sub,
                                        uint64_t* out) {
  const pb::Message* s = getNestedMessage(msg, field);
  if (!s) return false;
  const FD* sf = FindField(*s, sub);
  // Only the first element is read: [7, 9] gives 7. The size check comes first because index 0 is
  // out of range in an empty list.
  if (!sf || !sf->is_repeated() || s->GetReflection()->FieldSize(*s, sf) == 0) return false;
  switch (sf->cpp_type()) {
    case FD::CPPTYPE_UINT64: *out = s->GetReflection()->GetRepeatedUInt64(*s, sf, 0); return true;
    case FD::CPPTYPE_UINT32: *out = s->GetReflection()->GetRepeatedUInt32(*s, sf, 0); return true;
    default: return false;
  }
}

Error RPCHelper::setCommonFieldsToMap(const Map& in, Comm::Authority authority, Map* out) {
  // An empty Void serves as the mould for the two common fields, so the map gets them in the form
  // MessageToMap gives.
  RequestMessageType::Void v;
  if (Error err = setCommonFieldsToMessage(&v, authority)) return err;
  Map common;
  if (Error err = utility_function::MessageToMap(v, &common)) return err;
  // Parameters that are not an object, such as null or an array, count as none. A caller's own
  // "header" and "property" are replaced whole, not merged; its other keys are kept.
  Map result = in.is_object() ? in : Map::object();
  result["header"] = common["header"];
  result["property"] = common["property"];
  *out = std::move(result);
  return {};
}

// ---------------------------------------------------------------- the two roads

Error RPCHelper::createRequestMessage(std::string_view path, const Map& params, std::string* out) {
  RpcRow row = GetRPCItem(path);
  if (!row) return Error::New(Sprintf("RPC路径未找到: %s", path));
  const std::string& type = row->request_message_type();
  logger::Debugf("创建请求消息: path=%s, type=%s", path, type);
  // The type name comes from the controller's table; one this program does not know fails here,
  // before anything is sent.
  std::unique_ptr<pb::Message> msg = controller_proto_pb::NewMessage(type);
  if (!msg) return Error::New(Sprintf("未找到请求消息类型: %s", type));
  Map full;
  if (Error err = setCommonFieldsToMap(params, Comm::TP, &full)) return Error::Wrap(err, "设置通用字段失败");
  if (Error err = utility_function::MapToMessage(full, msg.get())) return Error::Wrap(err, "map转proto失败");
  if (Error err = pbcodec::Encode(*msg, out)) return Error::Wrap(err, "序列化请求消息失败");
  logger::Debugf("创建请求消息成功: %s, 大小: %d bytes", type, out->size());
  return {};
}

Error RPCHelper::parseResponseMessage(std::string_view path, std::string_view payload, Map* out) {
  RpcRow row = GetRPCItem(path);
  if (!row) return Error::New(Sprintf("RPC路径未找到: %s", path));
  const std::string& type = row->response_message_type();
  logger::Debugf("解析响应: %s, 数据长度: %d bytes, 类型: %s", path, payload.size(), type);
  std::unique_ptr<pb::Message> msg = controller_proto_pb::NewMessage(type);
  if (!msg) return Error::New(Sprintf("未找到响应消息类型: %s", type));
  auto t0 = std::chrono::steady_clock::now();
  if (Error err = pbcodec::Decode(payload, msg.get())) return Error::Wrap(err, "proto解析失败");
  logger::Debugf("响应解析完成 - 耗时: %v，数据大小: %d bytes", std::chrono::steady_clock::now() - t0,
                 payload.size());
  // The reply's own error code is not judged: a reply that reports a failure still returns success
  // here, with the whole map for the caller to read.
  return utility_function::MessageToMap(*msg, out);
}

Error RPCHelper::SendRPCRequest(std::string_view path, const Map& params, Map* reply) {
  RpcRow row = GetRPCItem(path);
  if (!row) return Error::New(Sprintf("RPC路径未找到: %s", path));
  std::string payload;
  if (Error err = createRequestMessage(path, params, &payload)) return Error::Wrap(err, "创建请求消息失败");
  std::string got;
  // Takes no turn in the call queue. ReqController already holds one when it gets here, and a
  // second Acquire would wait behind it until the deadline.
  if (Error err = sendBasicRequest(row->hash(), payload, &got)) return Error::Wrap(err, "发送RPC请求失败");
  return parseResponseMessage(path, got, reply);
}

Error RPCHelper::SendRPCRequestByMessage(std::string_view path, pb::Message* request,
                                         std::unique_ptr<pb::Message>* reply) {
  RpcRow row = GetRPCItem(path);
  if (!row) return Error::New(Sprintf("RPC路径未找到: %s", path));
  // Writes into the caller's message, replacing its time stamp and authority. A null request ends
  // here, before it is dereferenced below.
  if (Error err = setCommonFieldsToMessage(request, Comm::TP)) return Error::Wrap(err, "设置通用字段失败");
  std::string payload;
  if (Error err = pbcodec::Encode(*request, &payload)) return Error::Wrap(err, "创建请求消息失败");
  std::string got;
  if (Error err = sendBasicRequest(row->hash(), payload, &got)) return Error::Wrap(err, "发送RPC请求失败");
  // The exchange is over by now, so an error from here on does not mean the controller left the
  // request undone. *reply is set only on success.
  std::unique_ptr<pb::Message> msg = controller_proto_pb::NewMessage(row->response_message_type());
  if (!msg) return Error::New(Sprintf("未找到响应消息类型: %s", row->response_message_type()));
  if (Error err = pbcodec::Decode(got, msg.get())) return Error::Wrap(err, "proto解析失败");
  *reply = std::move(msg);
  return {};
}

Error RPCHelper::ExtractAlarmCode(const pb::Message& reply, std::string* code) {
  uint64_t value = 0;
  // header.error_code comes first, and a reply in which it cannot be read is an error, not "no
  // alarm".
  if (!getUint64FromNestedField(reply, "header", "error_code", &value))
    return Error::New("响应消息中未找到 header.error_code 字段");
  // A zero there sends the search to a second place, chosen by the reply's type. The results of
  // these reads are ignored because `value` stays 0 when nothing is found, and 0 gives an empty
  // code. 255 gives "00000000000000FF", padded to 16 hex digits.
  if (value == 0) {
    const std::string& type = reply.GetDescriptor()->full_name();
    if (type == "ResponseMessageType.Uint64List") {
      getUint64FromNestedList(reply, "data", "data", &value);
    } else if (type == "ResponseMessageType.Uint64") {
      getUint64FromNestedField(reply, "data", "data", &value);
    } else {
      getUint64FromNestedField(reply, "error_code", "data", &value);
    }
  }
  *code = value == 0 ? std::string() : Sprintf("%016X", value);
  return {};
}

}  // namespace rpc_reqs
