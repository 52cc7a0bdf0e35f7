#pragma once
// The service node: the web service named "ARMGATE" with its routes
//   GET  /ping            "pong"
//   POST /rpc/*path       one controller call (the reply map, or the innermost error text)
//   GET  /ws              WebSocket commands of the subscription side
//   GET  /ws/playground   a test page
// and the two controller clients.
#include <memory>
#include <string>

#include "armgate/nodes/armgate/links.h"
#include "selvane/web_service/web_service.h"

namespace armgate {

class Armgate {
 public:
  // Builds the node: port (flag, else ARMGATE_PORT), web service, no-route
  // answer, routes, controller clients (failures are logged; start-up goes on).
  static std::unique_ptr<Armgate> New(const std::string& controllerIP, int64_t port,
                                      const LinkFactory& links = DefaultLinks());

  // CheckEnv, then the server until SIGINT or SIGTERM and the shutdown.
  toolbelt::Error Start();

  selvane::web_service::WebService& Service() { return *service_; }
  const std::shared_ptr<ReqLink>& controllerReq() const { return controllerReq_; }
  const std::shared_ptr<SubLink>& controllerSub() const { return controllerSub_; }

  // The JSON-like map of a request body: the first JSON value when it is an
  // object, else an empty map. Integers stay exact (a 64-bit value reaches
  // the controller unchanged); other numbers are doubles.
  static Map DecodeBody(const std::string& body);
  // "/rpc" joined with the catch-all segment, cleaned.
  static std::string RPCPath(const std::string& segment);
  // Path cleaning: "." and ".." resolved, repeated and trailing slashes dropped.
  static std::string CleanPath(const std::string& p);

 private:
  Armgate() = default;
  void initRoutes();
  void initConnection(const LinkFactory& links);
  // The /rpc call's value; *busy when it was refused for the queue's cap.
  selvane::web_service::RouteValue callController(selvane::web_service::Context& c, bool* busy);
  void serveWS(selvane::web_service::Context& c);

  std::shared_ptr<ReqLink> controllerReq_;
  std::shared_ptr<SubLink> controllerSub_;
  std::unique_ptr<selvane::web_service::WebService> service_;
  std::string controllerIP_;
};

}  // namespace armgate
