#pragma once
// The context the controller clients are made with: an immutable value that
// carries the RPCHelper the request client shares with the subscription
// client, under rpcHelperKey.
//
//   Context ctx = Context::Background().WithValue(rpcHelperKey{}, helper);
//   std::shared_ptr<RPCHelper> h = ctx.Value(rpcHelperKey{});   // null if absent
#include <memory>

namespace rpc_reqs {

class RPCHelper;

// Key of the RPCHelper in the context made by NewControllerReq.
struct rpcHelperKey {};

class Context {
 public:
  static Context Background() { return Context(); }

  // A copy of this context with `helper` under rpcHelperKey; this one is left as it is.
  Context WithValue(rpcHelperKey, std::shared_ptr<RPCHelper> helper) const {
    Context c(*this);
    c.rpcHelper_ = std::move(helper);
    return c;
  }

  // The RPCHelper under rpcHelperKey, or null.
  const std::shared_ptr<RPCHelper>& Value(rpcHelperKey) const { return rpcHelper_; }

 private:
  std::shared_ptr<RPCHelper> rpcHelper_;
};

}  // namespace rpc_reqs
