#pragma once
// WebService: the router with its fixed middleware chain, value routes
// answered in the response envelope, the HTTP server, the wait for SIGINT or
// SIGTERM and the graceful shutdown.
//
//   WebService ws({WithName("ARMGATE"), WithPort(5609), WithShutdownFunc([] { ... })});
//   ws.AddRoute("GET", "/ping", [](Context&) -> RouteValue { return nlohmann::json("pong"); });
//   ws.Router().GET("/ws", [](Context& c) { ...writes its own answer... });
//   ws.StartServer();   // returns after the stop signal and the shutdown
//
// Middleware, in order, for every request, no-route ones included: outer
// recovery (HTTP 500, empty body), access log, cross-origin handling, the
// service's recovery (failure envelope with the panic's text), the
// X-Powered-By header, and the 404 answer to "/favicon.ico".
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <thread>

#include "toolbelt/errors/errors.h"
#include "selvane/web_service/context.h"
#include "selvane/web_service/http_server.h"
#include "selvane/web_service/router.h"

namespace selvane::web_service {

// What a value route's handler returns: an error (failure envelope with its
// text), a JSON value (success envelope), or nothing (success with result
// true). A nil error counts as nothing.
class RouteValue {
 public:
  enum class Kind { None, Error, Value };
  RouteValue() = default;
  RouteValue(toolbelt::Error e) : kind_(e ? Kind::Error : Kind::None), err_(std::move(e)) {}  // NOLINT
  RouteValue(nlohmann::json v) : kind_(Kind::Value), value_(std::move(v)) {}                   // NOLINT
  RouteValue(const char* s) : kind_(Kind::Value), value_(s) {}                                  // NOLINT
  RouteValue(std::string s) : kind_(Kind::Value), value_(std::move(s)) {}                     // NOLINT
  static RouteValue None() { return {}; }

  Kind kind() const { return kind_; }
  const toolbelt::Error& error() const { return err_; }
  const nlohmann::json& value() const { return value_; }
  // Moves the value out, for the envelope.
  nlohmann::json TakeValue() { return std::move(value_); }

 private:
  Kind kind_ = Kind::None;
  toolbelt::Error err_;
  nlohmann::json value_;
};

using ValueHandler = std::function<RouteValue(Context&)>;

// The connections taken over (WebSocket) whose access line waits for their
// end. Those still open when the service stops end with the process: EndAll
// writes their lines then.
class OpenConnections {
 public:
  void Add(const std::shared_ptr<ConnectionEnd>& end);
  void EndAll();

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<ConnectionEnd>> ends_;
  size_t pruneAt_ = 64;
};

class WebService;
namespace testing {
struct WebServiceHooks;
}  // namespace testing
using Option = std::function<void(WebService&)>;
Option WithName(std::string name);
Option WithPort(int64_t port);
Option WithShutdownFunc(std::function<void()> f);
// Deadlines and caps of the front (default: ServerLimits::FromEnv()).
Option WithLimits(ServerLimits limits);

// Text of the X-Powered-By header (a build setting).
const char* PoweredBy();

class WebService {
 public:
  explicit WebService(std::initializer_list<Option> options = {});
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Plain handlers and the no-route handler are registered here directly.
  selvane::web_service::Router& Router() { return router_; }
  void AddRoute(const std::string& method, const std::string& path, ValueHandler handler);
  // A route whose handler never blocks (no controller call, no waiting): it
  // is served on the network thread. Every other request runs on a worker.
  void MarkQuick(const std::string& method, const std::string& path);

  // Logs "%s 运行在端口%d", listens on every interface on its own thread (a
  // failure is the fatal line "Error starting server: %v", exit status 1),
  // waits for SIGINT or SIGTERM, then Shutdown. Always success.
  toolbelt::Error StartServer();

  // "停止服务(%s)中...", the shutdown function, then the HTTP shutdown with its
  // deadline ("停止服务失败: %v" or "服务(%s)已停止").
  void Shutdown(const std::string& name);

  const std::string& Name() const { return name_; }
  int64_t Port() const { return port_; }

 private:
  // Reached by tests, benchmarks and the fuzz target through web_service/testing.h.
  friend struct testing::WebServiceHooks;
  toolbelt::Error ListenInBackground();
  int BoundPort() const;
  uint64_t BodyBytesInUse() const { return server_ ? server_->BodyBytesInUse() : 0; }
  void SetShutdownDeadline(std::chrono::milliseconds d) { deadline_ = d; }

  friend Option WithName(std::string);
  friend Option WithPort(int64_t);
  friend Option WithShutdownFunc(std::function<void()>);
  friend Option WithLimits(ServerLimits);
  void initMiddlewares();
  HttpServer::QuickCheck quickCheck() const;
  void makeServer();

  selvane::web_service::Router router_;
  std::string name_;
  int64_t port_ = 0;
  std::function<void()> shutdownFunc_;
  std::optional<ServerLimits> limits_;
  std::set<std::pair<std::string, std::string>> quick_;  // method, path; fixed before the server starts
  std::shared_ptr<OpenConnections> open_ = std::make_shared<OpenConnections>();
  std::shared_ptr<ByteBudget> messageBudget_;  // made with the server, from its limits
  std::unique_ptr<HttpServer> server_;
  std::thread serveThread_;
  std::chrono::milliseconds deadline_{5000};
};

// Waits on the calling thread for the first SIGINT or SIGTERM (both must be
// blocked in every thread, see BlockStopSignals) and returns it.
int WaitForStopSignal();
// Blocks SIGINT and SIGTERM in the calling thread; threads started after
// inherit it. Call first thing in main.
void BlockStopSignals();

// Middleware steps, exposed for tests.
HandlerFunc OuterRecovery();
// The line of a request whose connection was taken over is written when that
// connection ends; open, when given, learns of such connections.
HandlerFunc AccessLog(std::shared_ptr<OpenConnections> open = nullptr);
HandlerFunc Cors();
HandlerFunc Recovery();
HandlerFunc PoweredByHeader();
HandlerFunc Favicon();

}  // namespace selvane::web_service
