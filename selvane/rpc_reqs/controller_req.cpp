#include "selvane/rpc_reqs/controller_req.h"

#include "toolbelt/logger/logger.h"

namespace rpc_reqs {

namespace logger = toolbelt::logger;
using toolbelt::Error;
using toolbelt::Sprintf;

Error NewReqSocket(const ReqSettings& settings, std::shared_ptr<spsock::ReqSocket>* out) {
  std::unique_ptr<spsock::ReqSocket> sock;
  if (Error err = spsock::ReqSocket::Open(&sock)) return Error::Wrap(err, "创建socket失败");
  if (Error err = sock->SetRecvTimeout(settings.recvTimeout)) return Error::Wrap(err, "设置接收超时失败");
  if (Error err = sock->SetSendTimeout(settings.sendTimeout)) return Error::Wrap(err, "设置发送超时失败");
  *out = std::move(sock);
  return {};
}

Error NewControllerReq(const Context& ctx, const std::string& controllerIP, std::shared_ptr<ControllerReq>* out,
                       Context* derived, ReqSettings settings) {
  std::shared_ptr<spsock::ReqSocket> sock;
  if (Error err = NewReqSocket(settings, &sock)) return err;
  std::shared_ptr<ControllerReq> req(new ControllerReq());
  req->socket_ = sock;
  req->rpcHelper_ = std::make_shared<RPCHelper>(sock, settings.maxWaitingCalls, settings.recvTimeout);
  req->controllerIP_ = controllerIP;
  req->settings_ = std::move(settings);
  req->ctx_ = ctx.WithValue(rpcHelperKey{}, req->rpcHelper_);
  if (derived) *derived = req->ctx_;
  *out = std::move(req);
  return {};
}

std::string ControllerReq::Address() const {
  if (!controllerIP_.empty()) return Sprintf("ws://%s:%d", controllerIP_, kControllerReqPort);
  return settings_.controllerReqUrl ? settings_.controllerReqUrl() : std::string();
}

Error ControllerReq::ConnectController() {
  if (connected_.load()) return {};
  CallQueue& calls = rpcHelper_->Calls();
  // Not counted among the HTTP calls: a connect is never refused as busy.
  if (calls.Acquire(CallQueue::Clock::now() + settings_.recvTimeout, nullptr, /*counted=*/false) !=
      CallQueue::Turn::Granted) {
    return Error::Wrap(WaitTimedOut(), "等待发送超时");
  }
  CallTurn turn(calls);
  std::lock_guard<std::mutex> lk(mutex_);
  return connect();
}

Error ControllerReq::connect() {
  if (connected_.load()) return {};
  std::string addr = Address();
  logger::Infof("尝试连接控制器: %s", addr);
  if (Error err = socket_->Dial(addr)) return Error::Wrap(err, Sprintf("连接控制器失败 (%s)", addr));
  if (Error err = rpcHelper_->InitRPCTable()) {
    dropConnection();
    return Error::Wrap(err, "初始化RPC表失败");
  }
  if (Error err = rpcHelper_->InitPublishTable()) {
    dropConnection();
    return Error::Wrap(err, "初始化发布表失败");
  }
  connected_.store(true);
  logger::Infof("成功连接控制器: %s", addr);
  return {};
}

void ControllerReq::dropConnection() {
  std::shared_ptr<spsock::ReqSocket> fresh;
  if (Error err = NewReqSocket(settings_, &fresh)) {
    // Keep the old socket closed rather than half-connected; the next
    // connect fails with the socket's own error.
    logger::Errorf("创建socket失败: %v", err);
    socket_->Close();
    return;
  }
  rpcHelper_->ReplaceSocket(fresh);  // closes the old one under mu
  socket_ = fresh;
}

Error WaitTimedOut() {
  // libnng's text for a passed deadline.
  return Error::New("Timed out", toolbelt::ErrorKind::Timeout);
}

Error ControllerReq::ReqController(std::string_view path, const Map& params, Map* reply,
                                   const std::function<bool()>& stillWanted, Unsent* unsent) {
  Unsent ignored;
  Unsent& why = unsent ? *unsent : ignored;
  why = Unsent::None;
  auto failed = [path](const Error& err) { return Error::Wrap(err, Sprintf("RPC调用失败: %s", path)); };
  // A command whose client gave up is not carried out late.
  auto clientGone = [&] {
    why = Unsent::ClientGone;
    logger::Warnf("客户端已断开，RPC调用未发送: %s", path);
    return failed(Error::New("客户端已断开", toolbelt::ErrorKind::Closed));
  };
  // A call that waited longer than a reply may take is as late as a reply
  // that did not come: its client has had the time-out's answer by then.
  CallQueue& calls = rpcHelper_->Calls();
  switch (calls.Acquire(CallQueue::Clock::now() + settings_.recvTimeout, stillWanted ? &stillWanted : nullptr)) {
    case CallQueue::Turn::Granted:
      break;
    case CallQueue::Turn::Unwanted:
      return clientGone();
    case CallQueue::Turn::Full:
      why = Unsent::Busy;
      logger::Warnf("等待发送的RPC调用过多，拒绝: %s", path);
      return failed(Error::New(Sprintf("等待发送的RPC调用已达上限 (%d)", settings_.maxWaitingCalls)));
    case CallQueue::Turn::TimedOut:
      why = Unsent::WaitedTooLong;
      return failed(Error::Wrap(WaitTimedOut(), "等待发送超时"));
  }
  CallTurn turn(calls);
  std::lock_guard<std::mutex> lk(mutex_);
  if (!connected_.load()) {
    logger::Warnf("控制器未连接，尝试重新连接...");
    if (Error err = connect()) return failed(Error::Wrap(err, "重新连接控制器失败"));
    logger::Infof("控制器重连成功");
  }
  // The last look, right before the call reaches the controller.
  if (stillWanted && !stillWanted()) return clientGone();
  if (Error err = rpcHelper_->SendRPCRequest(path, params, reply)) return failed(err);
  return {};
}

}  // namespace rpc_reqs
