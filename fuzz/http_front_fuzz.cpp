// The HTTP front: raw request bytes from a client, sent over loopback to a
// running web service with the routes a gateway has (a quick GET /ping, a
// POST /rpc/* that decodes its JSON body into a map, a catch-all that
// panics). The input goes through the session's header and body parsing, the
// size and nesting limits, the router and the middleware chain. The server
// must answer with a well-formed status line (never 500: the panics are the
// chain's to answer), close the connection once the client has sent all and
// closed its side, and let no body through that nests deeper than the limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/json_limits.h"
#include "selvane/web_service/web_service.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace ws = selvane::web_service;

namespace {

using Map = nlohmann::ordered_json;

// Every server deadline is far below the wait for the close below, so a
// connection still open after it is one that no deadline governs.
constexpr auto kServerDeadline = std::chrono::milliseconds(1500);
constexpr auto kCloseWait = std::chrono::milliseconds(6000);

size_t Depth(const Map& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Map*, size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (d > deepest) deepest = d;
    for (const auto& e : *v) todo.push_back({&e, d + 1});
  }
  return deepest;
}

// The body's first JSON value as a map: an empty one for anything else, as
// the gateway decodes its RPC bodies.
Map DecodeBody(const std::string& body) {
  Map m = Map::object();
  Map v;
  std::string err;
  if (body.empty() || !ws::ParseFirstValue(body, &v, &err)) return m;
  FUZZ_CHECK(Depth(v) <= ws::kMaxJSONDepth, "a body deeper than the nesting limit was parsed: " + body);
  if (!v.is_object()) return m;
  bool finite = ws::EveryValue(v, [](const Map& e) { return !e.is_number_float() || std::isfinite(e.get<double>()); });
  return finite ? v : m;
}

ws::WebService* service = nullptr;
int port = 0;

void Start() {
  toolbelt::logger::Default().SetOutputEnabled(false);
  ws::ServerLimits limits;
  limits.header = limits.body = limits.idle = limits.handshake = limits.write = kServerDeadline;
  limits.maxConnections = 64;
  // Small, so that a declared length of a few megabytes meets the cap (503)
  // below the 413 of the body limit.
  limits.maxBodyBytesInFlight = 1u << 20;
  limits.ioThreads = 2;
  limits.workerThreads = 4;
  service = new ws::WebService({ws::WithName("FUZZ"), ws::WithPort(0), ws::WithLimits(limits)});
  service->AddRoute("GET", "/ping", [](ws::Context&) -> ws::RouteValue { return nlohmann::json("pong"); });
  service->MarkQuick("GET", "/ping");
  service->AddRoute("POST", "/rpc/*path", [](ws::Context& c) -> ws::RouteValue {
    Map m = DecodeBody(c.Body());
    nlohmann::json out = ws::ConvertJSON<nlohmann::json>(m);
    out["path"] = c.Param("path");
    return out;
  });
  service->Router().NoRoute([](ws::Context& c) { throw std::runtime_error("no such route: " + c.RequestURI()); });
  if (auto err = ServiceHooks::ListenInBackground(*service)) {
    std::fprintf(stderr, "listen: %s\n", err.Text().c_str());
    std::abort();
  }
  port = ServiceHooks::BoundPort(*service);
}

// Sends the input and reads until the server closes, both at once so that
// neither side's buffers fill. The client's side is shut after the last byte.
std::string Exchange(const std::string& in, bool* closed) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  FUZZ_CHECK(fd >= 0, "socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  FUZZ_CHECK(rc == 0 || errno == EINPROGRESS, "connect");
  std::string out;
  size_t sent = 0;
  bool shut = false;
  *closed = false;
  auto until = std::chrono::steady_clock::now() + kCloseWait;
  for (;;) {
    if (sent == in.size() && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        *closed = true;  // closed, or reset after a refusal
        break;
      }
    }
    if (!shut && (p.revents & POLLOUT)) {
      ssize_t n = ::send(fd, in.data() + sent, in.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        sent = in.size();  // the server went; what is left cannot be sent
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  bool closed = false;
  const std::string out = Exchange(in, &closed);
  FUZZ_CHECK(closed, "the connection stayed open after the client closed its side; request:\n" + in);
  if (out.empty()) return 0;  // an incomplete request gets no answer
  // "HTTP/x.y nnn ": the first answer's status line.
  FUZZ_CHECK(out.size() >= 13 && out.compare(0, 5, "HTTP/") == 0 && out[6] == '.' && out[8] == ' ' && out[12] == ' ',
             "malformed status line; request:\n" + in + "\nanswer:\n" + out);
  const std::string code = out.substr(9, 3);
  FUZZ_CHECK(code != "500", "a panic escaped the chain; request:\n" + in + "\nanswer:\n" + out);
  return 0;
}
