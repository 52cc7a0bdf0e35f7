#include "links.h"

#ifdef ARMGATE_HAVE_RPC_REQS
#include "rpc_reqs/controller_req.h"
#endif

namespace armgate {

namespace {

#ifdef ARMGATE_HAVE_RPC_REQS
class RpcReqLink : public ReqLink {
 public:
  explicit RpcReqLink(std::shared_ptr<rpc_reqs::ControllerReq> r) : req_(std::move(r)) {}
  bool IsConnected() override { return req_->IsConnected(); }
  toolbelt::Error ConnectController() override { return req_->ConnectController(); }
  toolbelt::Error ReqController(const std::string& path, const Map& params, Map* reply) override {
    return req_->ReqController(path, params, reply);
  }

 private:
  std::shared_ptr<rpc_reqs::ControllerReq> req_;
};
#endif

}  // namespace

LinkFactory DefaultLinks() {
  LinkFactory f;
#ifdef ARMGATE_HAVE_RPC_REQS
  f.newReq = [](const std::string& ip, std::shared_ptr<ReqLink>* out, std::shared_ptr<void>* shared) {
    std::shared_ptr<rpc_reqs::ControllerReq> req;
    rpc_reqs::Context ctx;
    if (auto err = rpc_reqs::NewControllerReq(rpc_reqs::Context::Background(), ip, &req, &ctx)) return err;
    *out = std::make_shared<RpcReqLink>(req);
    *shared = std::make_shared<rpc_reqs::Context>(ctx);
    return toolbelt::Error();
  };
#else
  f.newReq = [](const std::string&, std::shared_ptr<ReqLink>*, std::shared_ptr<void>*) {
    return toolbelt::Error::New("创建socket失败: controller link not in this build");
  };
#endif
  // The subscription client plugs in here.
  f.newSub = [](const std::shared_ptr<void>& shared, const std::string&, std::shared_ptr<SubLink>*) {
    if (!shared) return toolbelt::Error::New("rpcHelper not found");
    return toolbelt::Error::New("subscription client not in this build");
  };
  return f;
}

}  // namespace armgate
