/*
 * Keeps a subscription link to the controller and relays its published frames to WebSocket
 * clients. A command is decoded, recorded in subInfos_ and sent to the controller by RPC; frames
 * then arrive on the separate SUB socket, where the receive task finds the entry by topic hash and
 * pushes JSON to its client. A heartbeat thread watches a frame counter that the receive task
 * raises, and drops clients, subscriptions and link when it stops growing. Threads are never
 * joined under mutex_: stopped ones are parked in retired_ and joined later, because a task can
 * itself be the one that disconnects.
 */
#include "selvane/controller_sub/controller_sub.h"

#include <algorithm>
#include <exception>

#include "selvane/controller_sub/params.h"
#include "message_type/publish_topic.pb.h"
#include "request_base.pb.h"
#include "request_publish_topic.pb.h"
#include "selvane/rpc_reqs/consts.h"
#include "selvane/rpc_reqs/controller_req.h"
#include "toolbelt/logger/logger.h"

namespace controller_sub {

namespace logger = toolbelt::logger;
using toolbelt::Error;

// The heartbeat's ticker: Wait returns true on each tick, false once stopped.
struct ControllerSub::Ticker {
  // The first tick falls one full period after construction, so a fresh connection has that long
  // to deliver its first frame.
  explicit Ticker(std::chrono::milliseconds p) : period(p), next(std::chrono::steady_clock::now() + p) {}
  // wait_until returns the predicate's value, so false means the tick came due with no stop. The
  // next tick is counted from the previous due time, not from now: with a 10 s period ticks fall
  // at 10, 20 and 30 s even if the work after one takes 3 s.
  bool Wait() {
    std::unique_lock lk(mu);
    if (!cv.wait_until(lk, next, [this] { return stopped; })) {
      next += period;
      return true;
    }
    return false;
  }
  // The flag stays set, and Wait tests it before sleeping, so a stop that comes while the task is
  // busy is seen at its next Wait, even if a tick is already overdue.
  void Stop() {
    std::lock_guard lk(mu);
    stopped = true;
    cv.notify_all();
  }
  std::chrono::milliseconds period;
  std::chrono::steady_clock::time_point next;
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};

namespace {

// Runs a task body; nothing it throws may escape its thread.
template <class F>
void Guarded(const char* task, F body) {
  // An exception leaving a std::thread function calls std::terminate, which would take the whole
  // process down with one bad frame. The task ends after logging; its body is not restarted.
  try {
    body();
  } catch (const logger::PanicError& p) {
    logger::Errorf("%s: panic: %s", task, p.Message());
  } catch (const std::exception& e) {
    logger::Errorf("%s: %s", task, e.what());
  } catch (...) {
    logger::Errorf("%s: unknown exception", task);
  }
}

// Gives one line such as {cmd {"a":1}}. The replace handler matters because dump throws on invalid
// UTF-8 by default, and logging a client's text must not make the request fail.
std::string RequestText(const std::string& cmd, const nlohmann::json& param) {
  return "{" + cmd + " " + param.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

// Longest single wait of the receive task, so a disconnect is seen at once.
constexpr std::chrono::milliseconds kRecvSlice{100};

}  // namespace

// *out is written only on success; on an error the caller's pointer is left as it was.
toolbelt::Error NewControllerSub(const rpc_reqs::Context& ctx, const std::string& controllerIP,
                                 std::shared_ptr<ControllerSub>* out, SubSettings settings) {
  std::shared_ptr<rpc_reqs::RPCHelper> helper = ctx.Value(rpc_reqs::rpcHelperKey{});
  if (!helper) return Error::New("rpcHelper not found");
  // The constructor is private, so std::make_shared cannot reach it; this friend function calls
  // new directly.
  std::shared_ptr<ControllerSub> s(new ControllerSub());
  s->rpcHelper_ = std::move(helper);
  s->ctx_ = ctx;
  s->controllerIP_ = controllerIP;
  s->settings_ = std::move(settings);
  if (auto err = s->createSocket(&s->socket_)) return Error::Wrap(err, "创建socket失败");
  // Each socket gets a closed flag of its own. Reusing one flag would either stop the new receive
  // task at once or revive an old one that has yet to see its stop.
  s->socketClosed_ = std::make_shared<std::atomic<bool>>(false);
  *out = std::move(s);
  return {};
}

// The tasks hold a raw this, so they have to be stopped and joined before the members go away. No
// deletes are sent to the controller from here; that is the work of Destroy.
ControllerSub::~ControllerSub() {
  DisconnectController();
  reapRetired();
  if (cleanupThread_.joinable()) {
    if (cleanupThread_.get_id() == std::this_thread::get_id()) {
      cleanupThread_.detach();  // the clean-up let go of the last owner: it ends right here
    } else {
      cleanupThread_.join();
    }
  }
  std::lock_guard lk(retiredMu_);
  for (auto& t : retired_) {
    // Only a task that let go of the last owner itself is left: it returns at once.
    if (t.joinable()) t.detach();
  }
}

// The socket's timeout is the smaller of the two values: 3000 ms configured gives 100 ms slices,
// while 50 ms configured stays 50. *out is set only once every option has been accepted.
toolbelt::Error ControllerSub::createSocket(std::shared_ptr<spsock::SubSocket>* out) const {
  std::unique_ptr<spsock::SubSocket> s;
  if (auto err = spsock::SubSocket::Open(&s)) return err;
  // The receive task waits in short slices and reports the deadline itself
  // (see startRecv).
  if (auto err = s->SetRecvTimeout(std::min(settings_.recvTimeout, kRecvSlice))) {
    return Error::Wrap(err, "设置接收超时失败");
  }
  if (auto err = s->Subscribe("")) return Error::Wrap(err, "设置订阅失败");
  *out = std::move(s);
  return {};
}

// ---------------------------------------------------------------- connection

toolbelt::Error ControllerSub::ConnectController() {
  // Joins happen before mutex_ is taken and after it is released. The heartbeat task needs mutex_
  // to tear the link down, so joining it under that lock would deadlock.
  reapRetired();
  std::vector<std::thread> old;
  {
    std::lock_guard lk(mutex_);
    // Connecting twice is harmless: the second call reports success and leaves the running tasks
    // alone.
    if (connected_) return {};
    std::string addr;
    if (!controllerIP_.empty()) {
      addr = toolbelt::Sprintf("ws://%s:%d", controllerIP_, kControllerSubPort);
    } else if (settings_.controllerSubUrl) {
      addr = settings_.controllerSubUrl();
    }
    logger::Infof("尝试连接控制器: %s", addr);
    // The socket is null only after a disconnect. The first connect uses the one made at
    // construction, and a socket whose dial failed is kept for the next attempt.
    if (!socket_) {
      std::shared_ptr<spsock::SubSocket> s;
      if (auto err = createSocket(&s)) return Error::Wrap(err, "创建socket失败");
      socket_ = std::move(s);
      socketClosed_ = std::make_shared<std::atomic<bool>>(false);
    }
    if (auto err = socket_->Dial(addr)) return Error::Wrap(err, toolbelt::Sprintf("连接控制器失败 (%s)", addr));
    connected_ = true;
    // The only place that lets clients in again after a heartbeat drop; a failed dial returns
    // earlier and keeps refusing them.
    tearingDown_ = false;
    logger::Infof("成功连接控制器: %s", addr);

    // Assigning to a std::thread that is still joinable calls std::terminate, so the old handle is
    // moved out first. The new task gets its own shared references to socket and flag, which a
    // later disconnect cannot pull from under it.
    if (recvThread_.joinable()) old.push_back(std::move(recvThread_));
    recvThread_ = std::thread(&ControllerSub::startRecv, this, socket_, socketClosed_);

    if (heartBeatTicker_) heartBeatTicker_->Stop();
    if (heartbeatThread_.joinable()) old.push_back(std::move(heartbeatThread_));
    heartBeatTicker_ = std::make_shared<Ticker>(settings_.heartbeatPeriod);
    heartbeatThread_ = std::thread(&ControllerSub::heartbeat, this, heartBeatTicker_);
  }
  {
    std::lock_guard lk(retiredMu_);
    for (auto& t : old) retired_.push_back(std::move(t));
  }
  reapRetired();
  return {};
}

void ControllerSub::DisconnectController() {
  // May run on the heartbeat thread itself. That thread's handle then goes to retired_,
  // reapRetired passes over it, and a later call from another thread joins it. A repeated call
  // finds nothing left to stop.
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mutex_);
    if (socket_) {
      // The receive task closes the socket itself, between two receives:
      // libnng can crash when a close meets a receive whose deadline is
      // passing at that moment.
      socketClosed_->store(true);
      // Drops only this object's reference; a running receive task keeps the socket alive through
      // its own until it has closed it.
      socket_.reset();
    }
    connected_ = false;
    if (heartBeatTicker_) {
      heartBeatTicker_->Stop();
      heartBeatTicker_.reset();
    }
    if (recvThread_.joinable()) done.push_back(std::move(recvThread_));
    if (heartbeatThread_.joinable()) done.push_back(std::move(heartbeatThread_));
    logger::Infof("已断开控制器连接");
    // Lock order: mutex_ first, then retiredMu_. Nothing here takes mutex_ while holding
    // retiredMu_, and that must stay so.
    std::lock_guard rl(retiredMu_);
    for (auto& t : done) retired_.push_back(std::move(t));
  }
  reapRetired();
}

// Handles are moved out under the lock and joined after it is released, so other threads can
// retire theirs meanwhile.
void ControllerSub::reapRetired() {
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(retiredMu_);
    for (auto& t : retired_) {
      if (t.get_id() != std::this_thread::get_id()) ts.push_back(std::move(t));
    }
    // A moved-from thread is not joinable, so this clears the entries just taken and leaves the
    // calling thread's own.
    std::erase_if(retired_, [](const std::thread& t) { return !t.joinable(); });
  }
  // The tasks stop within one receive slice or at once (the ticker).
  for (auto& t : ts) t.join();
}

// Takes the ticker by shared pointer because DisconnectController, called from this very loop,
// resets the member.
void ControllerSub::heartbeat(std::shared_ptr<Ticker> ticker) {
  ++heartbeatTasks_;
  Guarded("heartbeat", [&] {
    while (ticker->Wait()) {
      uint64_t n = heartBeatNum_.load();
      // Growth since the last tick proves the link alive. If 7 frames came before the first tick,
      // 7 > 0 records 7; still 7 at the next tick means a silent period and the drop begins. With
      // a 10 s period, silence after a counted frame is noticed 10 to 20 s later.
      if (n > tmpHeartBeatNum_.load()) {
        tmpHeartBeatNum_ = n;
        continue;
      }
      logger::Warnf("心跳检测失败，断开控制器连接");
      {
        // From here until the next connect, a new WebSocket client is refused:
        // it would subscribe on a link that is going away.
        std::lock_guard lk(mutex_);
        // AddClient tests this flag and stores under the same mutex_, so a client is either in the
        // snapshot closed below or is refused.
        tearingDown_ = true;
      }
      for (auto& [id, c] : clients_.Snapshot()) {
        if (c) (void)c->Close();
      }
      // Nothing came for a whole period: the first delete that finds the
      // controller unreachable ends the deletes, or new clients would be
      // refused for one deadline per subscription.
      static const std::atomic<bool> never{false};
      // The flag is never set; passing it selects the walk that gives up after the first
      // unreachable delete. A null client means all subscriptions.
      deleteAllTopic(nullptr, never);
      deleteAllClient(nullptr);
      DisconnectController();
      break;
    }
  });
  --heartbeatTasks_;
}

// ---------------------------------------------------------------- receive

void ControllerSub::startRecv(std::shared_ptr<spsock::SubSocket> socket, std::shared_ptr<std::atomic<bool>> closed) {
  // The loop runs until the closed flag is set or the socket reports Closed. Other errors are
  // logged and receiving goes on.
  ++recvTasks_;
  Guarded("recv", [&] {
    auto idleSince = std::chrono::steady_clock::now();
    while (!closed->load()) {
      std::string frame;
      toolbelt::Error err = socket->Recv(&frame);
      // Tested again because a disconnect may come during the wait; a frame received by then is
      // discarded.
      if (closed->load()) break;
      if (err) {
        // A slice ran out: only a whole deadline without a frame is reported.
        if (err.Is(toolbelt::ErrorKind::Timeout)) {
          auto now = std::chrono::steady_clock::now();
          // With a 3000 ms deadline and 100 ms slices, about 30 timeouts pass quietly before one
          // is logged. Resetting idleSince then spaces further reports a whole deadline apart.
          if (now - idleSince < settings_.recvTimeout) continue;
          idleSince = now;
        }
        logger::Errorf("cannot recv: %v", err);
        if (err.Is(toolbelt::ErrorKind::Closed)) break;
        continue;
      }
      idleSince = std::chrono::steady_clock::now();
      if (auto perr = parseRecvMessage(frame)) logger::Errorf("解析响应消息失败: %v", perr);
    }
  });
  // Reached even when the body threw, since Guarded swallows it. connected_ is not touched: after
  // such an end the frame count stops growing and the heartbeat tears the link down.
  socket->Close();
  --recvTasks_;
}

void ControllerSub::push(const ClientPtr& client, const Push& p) {
  if (p.err) {
    logger::Errorf("ws write json error: %v", p.err);
    return;
  }
  if (client) client->WriteJSONText(p.text);
}

toolbelt::Error ControllerSub::parseRecvMessage(std::string_view frame) {
  int32_t topicHash = 0;
  Comm::Publish publish;
  if (auto err = ParseFrame(frame, &topicHash, &publish)) return err;
  // Counted before the lookup, so frames for hashes nobody holds still prove the controller alive.
  // Frames that fail to parse or carry no elements do not count.
  if (publish.element_size() > 0) ++heartBeatNum_;
  std::optional<SubInfo> info = subInfos_.Get(topicHash);
  // Not an error: a frame may still arrive for a subscription just deleted.
  if (!info) return {};
  // Refers into the local copy of the entry, which keeps the client object alive through the push
  // even if the entry is removed meanwhile.
  const ClientPtr& client = info->Client;
  if (info->AddTopicType == rpc_reqs::AddTopic) {
    // The table lock is taken per lookup only, never while decoding or writing.
    auto lookup = [this](uint32_t hash, std::string* path, std::string* type) {
      rpc_reqs::PublishRow row = rpcHelper_->GetPublishItemByHash(hash);
      if (!row) return false;
      *path = row->path();
      *type = row->message_type();
      return true;
    };
    TopicPushes(topicHash, publish, lookup, [&](Push p) { push(client, p); });
  } else if (info->AddTopicType == rpc_reqs::AddRegTopic) {
    push(client, RegPush(topicHash, info->AddPath, info->RegType, publish));
  } else if (info->AddTopicType == rpc_reqs::AddIoTopic) {
    push(client, IoPush(topicHash, info->AddPath, publish));
  } else if (info->AddTopicType == rpc_reqs::AddTrackingTopic) {
    push(client, TrackingPush(topicHash, info->AddPath, publish));
  }
  return {};
}

// ---------------------------------------------------------------- commands

void ControllerSub::AddClient(const ClientPtr& client) {
  if (!client) return;
  {
    // The lock spans both test and store; releasing it in between would let a client slip in after
    // the heartbeat took its snapshot.
    std::lock_guard lk(mutex_);
    if (!tearingDown_) {
      clients_.Store(client->ID(), client);
      return;
    }
  }
  logger::Warnf("控制器连接断开中，拒绝ws客户端: %s", client->ID());
  (void)client->Close();
}

// A hash already in use is replaced, whoever owns it. The old subscription is deleted before the
// new entry is stored, because deleteTopic reads the old DeletePath from the table. If that delete
// fails, the old entry stays and the command is refused.
template <class P>
toolbelt::Error ControllerSub::decodeRequestParam(const nlohmann::json& param, P* rec) {
  if (auto err = DecodeParam(param, rec)) return Error::Wrap(err, "参数转换失败");
  if (auto err = ValidateParam(*rec)) return Error::Wrap(err, "参数验证失败");
  if (subInfos_.Has(rec->TopicHash)) {
    if (auto err = deleteTopic(rec->TopicHash)) return Error::Wrap(err, "删除订阅失败");
    subInfos_.Delete(rec->TopicHash);
  }
  return {};
}

// Each branch turns its parameters into element hashes and fills in the paths; the common tail
// stores the entry and sends the add. Errors go back to the caller, while success leaves *value
// empty.
toolbelt::Error ControllerSub::ProcessRequest(const ClientPtr& client, const std::string& cmd,
                                              const nlohmann::json& param,
                                              std::optional<nlohmann::ordered_json>* value) {
  (void)value;  // commands that succeed are not answered
  logger::Infof("收到请求: %v", RequestText(cmd, param));

  int32_t topicHash = 0, frequency = 0;
  std::vector<int32_t> hashes;
  SubInfo info;
  info.Client = client;
  info.AddTopicType = cmd;
  const char* wrap = nullptr;

  if (cmd == rpc_reqs::AddTopic) {
    AddTopicParam p;
    if (auto err = decodeRequestParam(param, &p)) return Error::Wrap(err, "解析参数失败");
    for (const auto& path : p.SubPaths) {
      rpc_reqs::PublishRow row = rpcHelper_->GetPublishItem(path);
      // An unknown path is only skipped, so the known ones in the same command are still
      // subscribed.
      if (!row) {
        logger::Warnf("发布路径未找到: %s", path);
        continue;
      }
      hashes.push_back(static_cast<int32_t>(row->hash()));
    }
    topicHash = p.TopicHash, frequency = p.SubscribeFrequency;
    info.AddPath = rpc_reqs::Topic.AddPath, info.DeletePath = rpc_reqs::Topic.DeletePath;
    wrap = "添加状态订阅失败";
  } else if (cmd == rpc_reqs::AddRegTopic) {
    AddRegTopicParam p;
    if (auto err = decodeRequestParam(param, &p)) return Error::Wrap(err, "解析参数失败");
    std::string kindName = Upper(p.RegType);
    int kind = RegKindOf(kindName);
    if (kind < 0) return Error::New(toolbelt::Sprintf("寄存器类型错误: %s", p.RegType));
    // Packs kind and id into one number: kind 2 with id 5 gives 131077. Kinds stay apart as long
    // as ids lie within 0 to 65535.
    for (int32_t id : p.RegIds) hashes.push_back(kind * 65536 + id);
    topicHash = p.TopicHash, frequency = p.SubscribeFrequency;
    info.RegType = kindName;
    info.AddPath = rpc_reqs::RegTopic.AddPath, info.DeletePath = rpc_reqs::RegTopic.DeletePath;
    wrap = "添加寄存器订阅失败";
  } else if (cmd == rpc_reqs::AddIoTopic) {
    AddIoTopicParam p;
    if (auto err = decodeRequestParam(param, &p)) return Error::Wrap(err, "解析参数失败");
    for (const auto& item : p.SubList) {
      std::string kindName = Upper(item.IoType);
      int kind = IoKindOf(kindName);
      if (kind < 0) return Error::New(toolbelt::Sprintf("ioType错误: %s", kindName));
      // Same packing as for registers: kind 1 with id 3 gives 65539.
      hashes.push_back(kind * 65536 + item.IoId);
    }
    topicHash = p.TopicHash, frequency = p.SubscribeFrequency;
    info.AddPath = rpc_reqs::IoTopic.AddPath, info.DeletePath = rpc_reqs::IoTopic.DeletePath;
    wrap = "添加IO订阅失败";
  } else if (cmd == rpc_reqs::AddTrackingTopic) {
    AddTrackingTopicParam p;
    if (auto err = decodeRequestParam(param, &p)) return Error::Wrap(err, "解析参数失败");
    // Exactly one id is accepted, and -1 is refused.
    if (p.TrackingIds.size() != 1 || p.TrackingIds[0] == -1) return Error::New("trackingId错误");
    hashes.push_back(p.TrackingIds[0]);
    topicHash = p.TopicHash, frequency = p.SubscribeFrequency;
    info.AddPath = rpc_reqs::TrackingTopic.AddPath, info.DeletePath = rpc_reqs::TrackingTopic.DeletePath;
    wrap = "添加跟随工艺编码器订阅失败";
  } else {
    logger::Warnf("接收到未知命令: %s", cmd);
    return Error::New("未知命令");
  }

  // Stored before the RPC because addTopic reads AddPath from the table, and frames may arrive
  // before the reply is handled. A failed add takes the entry out again.
  subInfos_.Store(topicHash, info);
  if (auto err = addTopic(topicHash, hashes, frequency)) {
    subInfos_.Delete(topicHash);
    return Error::Wrap(err, wrap);
  }
  return {};
}

bool ControllerSub::controllerSilent() const { return rpcHelper_->TimeoutsInARow() >= kSilentTimeouts; }

toolbelt::Error ControllerSub::sendTopicRPC(std::string_view path, google::protobuf::Message* request, bool* dropped,
                                            std::chrono::steady_clock::time_point waitUntil) {
  // Only deletes for departed clients pass dropped. Adds pass null and are sent even to a silent
  // controller, so a returning one can still answer and end the silence.
  if (dropped && controllerSilent()) {
    *dropped = true;
    return {};
  }
  rpc_reqs::CallQueue& calls = rpcHelper_->Calls();
  // The earlier limit wins. Callers with no limit of their own pass time_point::max(), which
  // leaves TurnWait as the bound.
  auto deadline = std::min(waitUntil, rpc_reqs::CallQueue::Clock::now() + rpcHelper_->TurnWait());
  if (calls.Acquire(deadline, nullptr, /*counted=*/false) != rpc_reqs::CallQueue::Turn::Granted) {
    return Error::Wrap(Error::Wrap(rpc_reqs::WaitTimedOut(), "等待发送超时"), "发送订阅请求失败");
  }
  rpc_reqs::CallTurn turn(calls);
  // The calls ahead of this one may have found the controller silent.
  if (dropped && controllerSilent()) {
    *dropped = true;
    return {};
  }
  std::unique_ptr<google::protobuf::Message> reply;
  if (auto err = rpcHelper_->SendRPCRequestByMessage(path, request, &reply)) return Error::Wrap(err, "发送订阅请求失败");
  std::string code;
  if (auto err = rpc_reqs::RPCHelper::ExtractAlarmCode(*reply, &code)) return Error::Wrap(err, "提取错误码失败");
  // A reply can still be a refusal: a non-empty alarm code becomes the error text as it is,
  // without the wrapping given to send failures.
  if (!code.empty()) return Error::New(code);
  return {};
}

toolbelt::Error ControllerSub::addTopic(int32_t topicHash, const std::vector<int32_t>& elementHashes,
                                        int32_t frequency) {
  RequestMessageType::Topic req;
  MessageType::Topic* d = req.mutable_data();
  d->set_topic_hash(topicHash);
  // Minimum and maximum get the same value, asking for one fixed interval.
  d->set_time_min(frequency);
  d->set_time_max(frequency);
  for (int32_t h : elementHashes) d->add_element_hash_list(h);
  std::optional<SubInfo> info = subInfos_.Get(topicHash);
  // The entry can vanish between the store and this lookup if its client closes at that moment.
  if (!info) return Error::New("订阅信息未找到");
  return sendTopicRPC(info->AddPath, &req, nullptr, std::chrono::steady_clock::time_point::max());
}

toolbelt::Error ControllerSub::deleteTopic(int32_t topicHash, bool* dropped,
                                           std::chrono::steady_clock::time_point waitUntil) {
  RequestMessageType::Uint32 req;
  // The cast keeps the bits: a topic hash of -1 is sent as 4294967295. The table entry is left in
  // place for the caller to remove.
  req.mutable_data()->set_data(static_cast<uint32_t>(topicHash));
  std::optional<SubInfo> info = subInfos_.Get(topicHash);
  if (!info) return Error::New("订阅信息未找到");
  return sendTopicRPC(info->DeletePath, &req, dropped, waitUntil);
}

// ---------------------------------------------------------------- clean-up

void ControllerSub::deleteAllTopic(const ClientPtr& client) { deleteTopics(client, nullptr); }

void ControllerSub::deleteAllTopic(const ClientPtr& client, const std::atomic<bool>& stop) {
  deleteTopics(client, &stop);
}

void ControllerSub::deleteTopics(const ClientPtr& client, const std::atomic<bool>* stop,
                                 std::chrono::steady_clock::time_point waitUntil) {
  bool unreachable = false;
  size_t skipped = 0;
  bool dropped = false;
  for (auto& [hash, info] : subInfos_.Snapshot()) {
    // With a client given, entries without an owner are passed over; with null, every entry is
    // handled.
    if (client && (!info.Client || info.Client->ID() != client->ID())) continue;
    // A null stop also turns off the unreachable shortcut. With it set, five subscriptions whose
    // second delete times out give two attempts and three skipped.
    if (stop && (unreachable || stop->load())) {
      ++skipped;
    } else if (auto err = deleteTopic(hash, &dropped, waitUntil)) {
      logger::Errorf("删除订阅失败: %v", err);
      unreachable = err.Is(toolbelt::ErrorKind::Timeout) || err.Is(toolbelt::ErrorKind::Closed) ||
                    err.Is(toolbelt::ErrorKind::Unreachable);
    }
    // Forget it in every case, unless another client took the hash over meanwhile.
    ClientPtr owner = info.Client;
    // The predicate runs under the map's lock, so comparing the owner and erasing are one step; a
    // new owner's entry cannot be erased in between.
    subInfos_.DeleteIf(hash, [&owner](const SubInfo& now) { return now.Client == owner; });
  }
  if (skipped > 0) logger::Warnf("控制器不可达或清理超时，跳过%d个订阅的删除", skipped);
  // Every walk that drops deletes during one silent spell would say the same.
  uint64_t replies = rpcHelper_->Replies();
  // Say the reply count is 40: the first walk swaps in 40, sees a different old value and logs;
  // the next gets 40 back and stays quiet. A later reply changes the count, so a new silent spell
  // is logged again.
  if (dropped && dropsLoggedAt_.exchange(replies) != replies) {
    logger::Warnf("控制器连续%d次调用超时，不再发送已离开客户端的订阅删除，直到调用再次成功", kSilentTimeouts);
  }
}

// Only forgets the clients; closing their connections is left to the caller.
void ControllerSub::deleteAllClient(const ClientPtr& client) {
  for (auto& [id, c] : clients_.Snapshot()) {
    if (client && id != client->ID()) continue;
    clients_.Delete(id);
  }
}

// Uses the walk without early stop, so one failed delete does not keep the client's other
// subscriptions from being tried.
void ControllerSub::ProcessClose(const ClientPtr& client) {
  if (!client) return;
  deleteAllTopic(client);
  deleteAllClient(client);
}

void ControllerSub::Destroy() {
  // The deletes run on a thread of their own so that they share one
  // deadline: past it the rest is skipped and the shutdown goes on (the
  // delete in progress ends by its own RPC deadline).
  if (cleanupThread_.joinable()) cleanupThread_.join();
  // Shared by pointer with the thread, which may still be finishing a delete after Destroy has
  // returned and its locals are gone.
  struct Cleanup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> stop{false};
  };
  auto state = std::make_shared<Cleanup>();
  // A delete waits for its turn no longer than the shared deadline either.
  auto waitUntil = std::chrono::steady_clock::now() + kDestroyDeadline;
  cleanupThread_ = std::thread([this, state, waitUntil] {
    Guarded("cleanup", [&] { deleteTopics(nullptr, &state->stop, waitUntil); });
    // done is set under the mutex the waiter holds while testing it; otherwise the notify could
    // fall between test and sleep and be missed.
    std::lock_guard lk(state->mu);
    state->done = true;
    state->cv.notify_all();
  });
  {
    std::unique_lock lk(state->mu);
    // False means the 3 s ran out with done still unset. Setting stop makes the walk skip whatever
    // follows its current delete.
    if (!state->cv.wait_for(lk, kDestroyDeadline, [&] { return state->done; })) {
      state->stop = true;
      logger::Warnf("删除订阅超时(%v)，跳过剩余的订阅", std::chrono::duration_cast<std::chrono::nanoseconds>(kDestroyDeadline));
    }
  }
  if (state->stop) {
    // Forgotten now; the clean-up thread skips them after its delete in progress.
    for (auto& [hash, info] : subInfos_.Snapshot()) subInfos_.Delete(hash);
  }
  deleteAllClient(nullptr);
  DisconnectController();
}

}  // namespace controller_sub
