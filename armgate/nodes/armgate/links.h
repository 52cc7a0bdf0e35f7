#pragma once
// What the service node needs of its two controller clients. The request
// client serves the HTTP road; the subscription client owns the WebSocket
// clients and their commands. Each is made once at start by a LinkFactory and
// may be absent when it could not be created.
//
// The subscription side plugs in by implementing SubLink:
//   - AddClient: enter the client in its `clients` table under client->ID();
//   - ProcessRequest: one command; *value set to a JSON value to send back
//     (or left empty for none); a returned error is written to the client by
//     the route as {"error": <whole chain>, "param": <param as received>};
//   - ProcessClose: called once per connection on every way out of its read
//     loop (delete its topics at the controller, drop it from `clients`);
//   - Destroy: at shutdown, before the HTTP server stops.
// WSClient::WriteJSON / WriteJSONText may be called from any thread.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "selvane/rpc_reqs/context.h"
#include "selvane/rpc_reqs/unsent.h"
#include "toolbelt/errors/errors.h"

namespace selvane::web_service {
class WSClient;
}

namespace armgate {

// A string-keyed map of JSON values, keys in ascending order: one type from
// the request body through the controller call to the response envelope.
using Map = nlohmann::json;

// Why a call was not sent to the controller (see ReqLink::ReqController).
using rpc_reqs::Unsent;

class ReqLink {
 public:
  virtual ~ReqLink() = default;
  virtual bool IsConnected() = 0;
  virtual toolbelt::Error ConnectController() = 0;
  // One call at a time, in arrival order. `stillWanted` is asked right
  // before the call is sent, and while it waits when the queue is full (from
  // another call's thread); false drops it. *unsent says why a failed call
  // was not sent.
  virtual toolbelt::Error ReqController(const std::string& path, const Map& params,
                                        const std::function<bool()>& stillWanted, Map* reply, Unsent* unsent) = 0;
};

class SubLink {
 public:
  virtual ~SubLink() = default;
  virtual bool IsConnected() = 0;
  virtual toolbelt::Error ConnectController() = 0;
  virtual void AddClient(const std::shared_ptr<selvane::web_service::WSClient>& client) = 0;
  virtual toolbelt::Error ProcessRequest(const std::shared_ptr<selvane::web_service::WSClient>& client,
                                         const std::string& cmd, const nlohmann::json& param,
                                         std::optional<nlohmann::ordered_json>* value) = 0;
  virtual void ProcessClose(const std::shared_ptr<selvane::web_service::WSClient>& client) = 0;
  virtual void Destroy() = 0;
};

// Makes the two clients for a controller address ("" = from common.json).
// Each maker returns the client or an error. The request maker fills ctx with
// what it shares (the RPC helper); the sub maker gets that context, which
// carries no helper when the request client could not be made.
struct LinkFactory {
  std::function<toolbelt::Error(const std::string& controllerIP, std::shared_ptr<ReqLink>* out,
                                rpc_reqs::Context* ctx)>
      newReq;
  std::function<toolbelt::Error(const rpc_reqs::Context& ctx, const std::string& controllerIP,
                                std::shared_ptr<SubLink>* out)>
      newSub;
};

// The clients of the controller link in this build.
LinkFactory DefaultLinks();

}  // namespace armgate
