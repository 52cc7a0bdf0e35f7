#pragma once
// A small immutable context: values keyed by a type, as the controller clients
// hand the shared RPCHelper from the request client to the subscription client.
//
//   Context ctx = Context::Background().WithValue<rpcHelperKey>(helper);
//   std::shared_ptr<RPCHelper> h = ctx.Value<rpcHelperKey, RPCHelper>();   // null if absent
#include <any>
#include <memory>
#include <typeindex>

namespace rpc_reqs {

class Context {
 public:
  static Context Background() { return Context(); }

  template <class Key, class T>
  Context WithValue(std::shared_ptr<T> value) const {
    Context c;
    c.node_ = std::make_shared<const Node>(Node{typeid(Key), std::any(std::move(value)), node_});
    return c;
  }

  // The value stored under Key (the newest one), or null.
  template <class Key, class T>
  std::shared_ptr<T> Value() const {
    for (const Node* n = node_.get(); n; n = n->parent.get()) {
      if (n->key != typeid(Key)) continue;
      if (auto* p = std::any_cast<std::shared_ptr<T>>(&n->value)) return *p;
      return nullptr;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::type_index key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> node_;
};

// Key of the RPCHelper in the context made by NewControllerReq.
struct rpcHelperKey {};

}  // namespace rpc_reqs
