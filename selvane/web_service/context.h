#pragma once
// One HTTP request on its way through the middleware chain and its handler.
// Handlers run in order; a middleware calls Next() to run the rest of the
// chain where it wants, or Abort() to stop it. The answer is kept here and
// written by the server once the chain is done.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolbelt/errors/errors.h"
#include "toolbelt/response/response.h"
#include "selvane/web_service/byte_budget.h"
#include "selvane/web_service/limits.h"

namespace selvane::web_service {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Context;
using HandlerFunc = std::function<void(Context&)>;

// The end of a connection taken over by a handler. What is added with Then
// runs once: when the holder of the connection calls Fire as it ends, or when
// the last holder lets go, whichever comes first; added after that, at once.
class ConnectionEnd {
 public:
  ConnectionEnd() = default;
  ~ConnectionEnd() { Fire(); }
  ConnectionEnd(const ConnectionEnd&) = delete;
  ConnectionEnd& operator=(const ConnectionEnd&) = delete;

  void Then(std::function<void()> f);
  void Fire() noexcept;

 private:
  std::mutex mu_;
  bool fired_ = false;
  std::vector<std::function<void()>> then_;
};

// What the server lets a handler take over: the connection itself (for a
// WebSocket upgrade) together with the bytes already read past the request.
struct Connection {
  boost::asio::ip::tcp::socket* socket = nullptr;
  boost::beast::flat_buffer* buffer = nullptr;
  std::function<void()> onHijack;  // tells the server not to touch the socket again
  // Kept by whoever takes the connection over: the connection counts toward
  // the server's cap until the last copy goes.
  std::shared_ptr<void> ticket;
  // Runs blocking work off the network threads; false when it cannot.
  std::function<bool(std::function<void()>)> offload;
  const ServerLimits* limits = nullptr;
  // Bytes of incoming WebSocket messages held by all connections; none: no
  // count beyond each message's own cap.
  std::shared_ptr<ByteBudget> messageBudget = nullptr;
  // Made by Hijack; fired by whoever took the connection over when it ends.
  std::shared_ptr<ConnectionEnd> end = nullptr;
};

class Context {
 public:
  Context(Request& req, std::string peerAddress, Connection conn = {});

  // Request.
  const Request& Req() const { return req_; }
  std::string Method() const { return std::string(req_.method_string()); }
  // Path and query as received (not decoded).
  const std::string& RequestURI() const { return uri_; }
  // The decoded path the router matches.
  const std::string& Path() const { return path_; }
  std::string Header(std::string_view name) const;
  const std::string& Body() const { return req_.body(); }
  // The value of a path parameter (":name" or "*name"); empty when absent.
  std::string Param(const std::string& name) const;
  // Left-most address of X-Forwarded-For, else X-Real-IP, else the peer's.
  std::string ClientIP() const;
  const std::string& PeerAddress() const { return peer_; }
  // The client has closed or reset its connection while its request is being
  // handled. Looks at the connection without reading from it (the server
  // reads nothing meanwhile), so any thread may ask while the handler runs;
  // false when there is no connection to look at.
  bool ClientGone() const;

  // Chain.
  void Next();
  void Abort();
  bool IsAborted() const;

  // Answer.
  void Status(int code);
  int StatusCode() const { return status_; }
  void SetHeader(std::string_view name, std::string_view value);
  Response& Res() { return res_; }
  bool Written() const { return written_; }
  void String(int code, std::string_view contentType, std::string body);
  void AbortWithStatus(int code);
  // The envelope with HTTP 200, ending the chain.
  void JSON(const toolbelt::response::VorneticResponse& r);
  void Success(nlohmann::json result);
  void Failure(nlohmann::json result);

  // Takes the connection over (WebSocket upgrade). Only once per request.
  Connection Hijack();
  bool Hijacked() const { return hijacked_; }
  // After Hijack: the end of the connection taken over.
  std::shared_ptr<ConnectionEnd> HijackedEnd() const { return hijacked_ ? conn_.end : nullptr; }
  // The budget a connection taken over counts its incoming messages in.
  void SetMessageBudget(std::shared_ptr<ByteBudget> b) { conn_.messageBudget = std::move(b); }

  // For the router.
  void SetHandlers(std::shared_ptr<const std::vector<HandlerFunc>> handlers) {
    handlers_ = std::move(handlers);
    index_ = -1;
  }
  void SetParams(std::map<std::string, std::string> p) { params_ = std::move(p); }
  void SetPath(std::string p) { path_ = std::move(p); }

 private:
  Request& req_;
  std::string peer_;
  Connection conn_;
  std::string uri_;
  std::string path_;
  std::map<std::string, std::string> params_;
  std::shared_ptr<const std::vector<HandlerFunc>> handlers_;
  int index_ = -1;
  Response res_;
  int status_ = 200;
  bool written_ = false;
  bool hijacked_ = false;
};

// Percent-decodes a path; false when an escape is malformed.
bool DecodePath(std::string_view raw, std::string* out);

// A textual address is a valid IPv4 or IPv6 address.
bool IsIPAddress(std::string_view s);

}  // namespace selvane::web_service
