/*
 * Ties a router, its middleware chain and an HTTP server into one service. Options fill in the
 * fields first, then the chain is installed; the server is made only when listening starts and
 * hands each context to the router. StartServer blocks until a stop signal and then shuts down,
 * while ListenInBackground returns at once.
 */
#include "selvane/web_service/web_service.h"

#include <csignal>

#include "toolbelt/logger/logger.h"

namespace selvane::web_service {

namespace logger = toolbelt::logger;

#ifndef WEB_SERVICE_POWERED_BY
// A value defined by the build takes precedence.
#define WEB_SERVICE_POWERED_BY "selvane"
#endif

const char* PoweredBy() { return WEB_SERVICE_POWERED_BY; }

Option WithName(std::string name) {
  return [name = std::move(name)](WebService& ws) { ws.name_ = name; };
}

Option WithPort(int64_t port) {
  return [port](WebService& ws) { ws.port_ = port; };
}

Option WithShutdownFunc(std::function<void()> f) {
  return [f = std::move(f)](WebService& ws) { ws.shutdownFunc_ = f; };
}

Option WithLimits(ServerLimits limits) {
  return [limits](WebService& ws) { ws.limits_ = limits; };
}

// Options run in the order given, so the later of two that set the same field wins.
WebService::WebService(std::initializer_list<Option> options) {
  for (const auto& o : options) o(*this);
  initMiddlewares();
}

// The order matters: the shutdown makes Serve return, the join waits for the thread that uses
// server_, and only then may server_ go.
WebService::~WebService() {
  // Sessions still busy are cut off by the close below; nothing waits for them.
  if (server_) {
    if (auto err = server_->Shutdown(std::chrono::milliseconds(0))) logger::Debugf("停止服务: %v", err);
  }
  if (serveThread_.joinable()) serveThread_.join();
  server_.reset();
}

// Earlier entries wrap later ones. OuterRecovery comes first to catch what fails ahead of
// Recovery, and Cors precedes PoweredByHeader, so a preflight stops without that header.
void WebService::initMiddlewares() {
  router_.Use(OuterRecovery());
  router_.Use(AccessLog(open_));
  router_.Use(Cors());
  router_.Use(Recovery());
  router_.Use(PoweredByHeader());
  router_.Use(Favicon());
}

void WebService::AddRoute(const std::string& method, const std::string& path, ValueHandler handler) {
  router_.Handle(method, path, [handler = std::move(handler)](Context& c) {
    RouteValue v = handler(c);
    switch (v.kind()) {
      case RouteValue::Kind::Error:
        c.Failure(v.error().Text());
        return;
      case RouteValue::Kind::Value:
        c.Success(v.TakeValue());
        return;
      case RouteValue::Kind::None: {
        const std::string& uri = c.RequestURI();
        // These handlers answer by themselves.
        if (uri.find("alarm_sse") != std::string::npos || uri.rfind("/filetransfertool/download", 0) == 0 ||
            uri.rfind("/download/", 0) == 0) {
          return;
        }
        c.Success(true);
        return;
      }
    }
  });
}

// Call before the server is made: with no entries by then, it gets no check at all.
void WebService::MarkQuick(const std::string& method, const std::string& path) { quick_.emplace(method, path); }

HttpServer::QuickCheck WebService::quickCheck() const {
  if (quick_.empty()) return {};
  return [this](const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    // "/ping?x=1" is looked up as "/ping". Escapes are not decoded here.
    target = target.substr(0, target.find('?'));
    return quick_.count({std::string(req.method_string()), std::string(target)}) > 0;
  };
}

void WebService::makeServer() {
  ServerLimits limits = limits_ ? *limits_ : ServerLimits::FromEnv();
  // One budget is shared by the messages of all connections.
  messageBudget_ = std::make_shared<ByteBudget>(limits.maxWSMessageBytesInFlight);
  server_ = std::make_unique<HttpServer>(
      [this](Context& c) {
        c.SetMessageBudget(messageBudget_);
        router_.Serve(c);
      },
      limits, quickCheck());
}

toolbelt::Error WebService::ListenInBackground() {
  makeServer();
  // Listening on the caller's thread lets a bind error be returned and BoundPort be read right
  // afterwards.
  if (auto err = server_->Listen(port_)) return err;
  serveThread_ = std::thread([this] {
    if (auto err = server_->Serve(); err && !err.Is(toolbelt::ErrorKind::Closed)) {
      logger::Errorf("Error starting server: %v", err);
    }
  });
  return {};
}

int WebService::BoundPort() const { return server_ ? server_->BoundPort() : 0; }

toolbelt::Error WebService::StartServer() {
  // Must come before any thread is started, because threads inherit the signal mask.
  BlockStopSignals();
  logger::Infof("%s 运行在端口%d", name_, port_);
  makeServer();
  serveThread_ = std::thread([this] {
    if (auto err = server_->Listen(port_)) logger::Fatalf("Error starting server: %v", err);
    // Listening ends with "server closed" after Shutdown; any other end is fatal.
    if (auto err = server_->Serve(); err && !err.Is(toolbelt::ErrorKind::Closed)) {
      logger::Fatalf("Error starting server: %v", err);
    }
  });
  WaitForStopSignal();
  Shutdown(name_);
  return {};
}

void WebService::Shutdown(const std::string& name) {
  logger::Infof("停止服务(%s)中...", name);
  // Runs while the server is still up.
  if (shutdownFunc_) shutdownFunc_();
  toolbelt::Error err;
  if (server_) err = server_->Shutdown(deadline_);
  // WebSocket connections still open end with the process: their access lines now.
  open_->EndAll();
  if (err) {
    logger::Errorf("停止服务失败: %v", err);
  } else {
    logger::Infof("服务(%s)已停止", name);
  }
}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Both signals must already be blocked, or their default action could end the process before
// sigwait takes them.
int WaitForStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace selvane::web_service
