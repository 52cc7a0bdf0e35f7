/*
 * Adapts the two concrete controller clients to the ReqLink and SubLink interfaces, so the node
 * can also be built with other links. Each adapter shares ownership of its client and passes calls
 * straight on. DefaultLinks supplies the makers: newReq hands out a context that the caller passes
 * to newSub, so newReq has to run first if the two are to share it.
 */
#include "armgate/nodes/armgate/links.h"

#include <type_traits>

#include "selvane/rpc_reqs/controller_req.h"
#include "armgate/nodes/armgate/sub_link.h"

namespace armgate {

namespace {

class RpcReqLink : public ReqLink {
 public:
  explicit RpcReqLink(std::shared_ptr<rpc_reqs::ControllerReq> r) : req_(std::move(r)) {}
  bool IsConnected() override { return req_->IsConnected(); }
  toolbelt::Error ConnectController() override { return req_->ConnectController(); }
  toolbelt::Error ReqController(const std::string& path, const Map& params, const std::function<bool()>& stillWanted,
                                Map* reply, Unsent* unsent) override {
    static_assert(std::is_same_v<rpc_reqs::Map, Map>, "the map goes to the controller client as it is");
    // The client takes reply before stillWanted, the reverse of the interface's order.
    return req_->ReqController(path, params, reply, stillWanted, unsent);
  }

 private:
  std::shared_ptr<rpc_reqs::ControllerReq> req_;
};

class ControllerSubLink : public SubLink {
 public:
  explicit ControllerSubLink(std::shared_ptr<controller_sub::ControllerSub> s) : sub_(std::move(s)) {}
  bool IsConnected() override { return sub_->IsConnected(); }
  toolbelt::Error ConnectController() override { return sub_->ConnectController(); }
  void AddClient(const std::shared_ptr<selvane::web_service::WSClient>& c) override { sub_->AddClient(c); }
  toolbelt::Error ProcessRequest(const std::shared_ptr<selvane::web_service::WSClient>& c, const std::string& cmd,
                                 const nlohmann::json& param, std::optional<nlohmann::ordered_json>* value) override {
    return sub_->ProcessRequest(c, cmd, param, value);
  }
  void ProcessClose(const std::shared_ptr<selvane::web_service::WSClient>& c) override { sub_->ProcessClose(c); }
  void Destroy() override { sub_->Destroy(); }

 private:
  std::shared_ptr<controller_sub::ControllerSub> sub_;
};

}  // namespace

// The adapter class is local to this file, so other code wraps an existing ControllerSub through
// this function.
std::shared_ptr<SubLink> NewSubLink(std::shared_ptr<controller_sub::ControllerSub> sub) {
  return std::make_shared<ControllerSubLink>(std::move(sub));
}

LinkFactory DefaultLinks() {
  LinkFactory f;
  f.newReq = [](const std::string& ip, std::shared_ptr<ReqLink>* out, rpc_reqs::Context* shared) {
    std::shared_ptr<rpc_reqs::ControllerReq> req;
    rpc_reqs::Context ctx;
    // The client and context are built in locals and handed over only after success, so on an
    // error *out and *shared keep what the caller had in them.
    if (auto err = rpc_reqs::NewControllerReq(rpc_reqs::Context::Background(), ip, &req, &ctx)) return err;
    *out = std::make_shared<RpcReqLink>(req);
    *shared = ctx;
    return toolbelt::Error();
  };
  f.newSub = [](const rpc_reqs::Context& ctx, const std::string& ip, std::shared_ptr<SubLink>* out) {
    std::shared_ptr<controller_sub::ControllerSub> sub;
    // An error leaves *out untouched here too.
    if (auto err = controller_sub::NewControllerSub(ctx, ip, &sub)) return err;
    *out = NewSubLink(sub);
    return toolbelt::Error();
  };
  return f;
}

}  // namespace armgate
