#pragma once
// The HTTP side's controller client: makes the REQ socket, connects (dial,
// then the RPC table and the publish table), and serves one HTTP call at a
// time, connecting first when the start-up connect failed. Its calls and
// connects take their turns in the RPCHelper's line, which the subscription
// client shares.
//
//   std::shared_ptr<ControllerReq> req;
//   Context ctx;
//   if (auto err = NewControllerReq(Context::Background(), ip, &req, &ctx)) ...
//   if (auto err = req->ConnectController()) logger::Errorf("连接控制器失败: %v", err);
//   Map reply;
//   if (auto err = req->ReqController("/rpc/x/y", params, &reply)) ... err.Innermost() ...
//   // From an HTTP handler: drop the call if its client has left by its turn.
//   Unsent why;
//   err = req->ReqController(path, params, &reply, [&c] { return !c.ClientGone(); }, &why);
//   // ctx carries the shared RPCHelper under rpcHelperKey for the subscription client.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "toolbelt/errors/errors.h"
#include "selvane/rpc_reqs/call_queue.h"
#include "selvane/rpc_reqs/context.h"
#include "selvane/rpc_reqs/rpc_helper.h"
#include "selvane/rpc_reqs/unsent.h"

namespace rpc_reqs {

// Fixed controller port used with an address given on the command line.
inline constexpr int kControllerReqPort = 5600;

struct ReqSettings {
  std::chrono::milliseconds recvTimeout{10000};
  std::chrono::milliseconds sendTimeout{10000};
  // The request address when no controller IP is given ("ws://ip:port").
  std::function<std::string()> controllerReqUrl;
  // HTTP calls that may wait for the socket behind the one in progress (the
  // subscription client's calls are not counted); further ones are refused
  // at once.
  size_t maxWaitingCalls = 64;
};

// Deadlines from NetConfig (REQ_GRPC_RECV_TIMEOUT, REQ_GRPC_SEND_TIMEOUT, in
// ms), the address from the deployment file, and the cap of waiting calls
// from the environment (RPC_MAX_WAITING_CALLS, a positive count).
ReqSettings DefaultReqSettings();

// The error of a call whose turn did not come within the receive deadline:
// the same text and kind as a reply that did not come within it.
toolbelt::Error WaitTimedOut();

class ControllerReq {
 public:
  // Connects unless already connected, in its turn (waiting for it at most
  // the receive deadline, like a call).
  toolbelt::Error ConnectController();
  // Answers at once, even while a call holds `mutex`.
  bool IsConnected() const { return connected_.load(); }
  // The whole HTTP road: path and parameters in, the reply map out (whole,
  // its error code not judged). Calls are sent one at a time in the order
  // they arrive, in one line with the subscription client's calls; a call
  // waits for its turn at most the receive deadline.
  // `stillWanted`, when given, is asked right before the call would be sent,
  // and of waiting calls when the queue is full (then from the thread of the
  // call that found it full): false drops the call (a warn line names the
  // path). *unsent says why a call was not sent.
  toolbelt::Error ReqController(std::string_view path, const Map& params, Map* reply,
                                const std::function<bool()>& stillWanted = {}, Unsent* unsent = nullptr);
  // HTTP calls waiting for their turn now.
  size_t WaitingCalls() const { return rpcHelper_ ? rpcHelper_->Calls().Waiting() : 0; }

  const std::shared_ptr<RPCHelper>& rpcHelper() const { return rpcHelper_; }
  const Context& ctx() const { return ctx_; }
  // The address dialled (log form, without the trailing "/").
  std::string Address() const;

 private:
  friend toolbelt::Error NewControllerReq(const Context&, const std::string&, std::shared_ptr<ControllerReq>*,
                                          Context*, ReqSettings);
  ControllerReq() = default;
  toolbelt::Error connect();         // under mutex_
  void dropConnection();             // replaces the socket in both holders

  std::shared_ptr<RPCHelper> rpcHelper_;
  std::shared_ptr<spsock::ReqSocket> socket_;
  std::atomic<bool> connected_{false};
  std::mutex mutex_;  // taken inside a turn
  Context ctx_;
  std::string controllerIP_;
  ReqSettings settings_;
};

// A REQ socket with the request deadlines set.
toolbelt::Error NewReqSocket(const ReqSettings& settings, std::shared_ptr<spsock::ReqSocket>* out);

// Creates the client (socket with its deadlines, RPCHelper with empty tables);
// does not dial. *derived is `ctx` with the RPCHelper under rpcHelperKey.
toolbelt::Error NewControllerReq(const Context& ctx, const std::string& controllerIP,
                                 std::shared_ptr<ControllerReq>* out, Context* derived,
                                 ReqSettings settings = DefaultReqSettings());

}  // namespace rpc_reqs
