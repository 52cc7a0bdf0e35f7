// The router, the middleware chain and the value routes, driven without a
// network: a request goes in, the answer the server would write comes out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <thread>

#include "toolbelt/logger/log_capture.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"

namespace ws = selvane::web_service;
using nlohmann::json;

namespace {

// Status and body are copied out beside the whole response, so a table case can compare them
// directly and still look up headers in res.
struct Answer {
  int status;
  std::string body;
  ws::Response res;
};

// Captures what the logger writes during a test.
using toolbelt::logger::LogCapture;

// GoogleTest builds a new fixture for each test, so a route added or a Shutdown called in one test
// does not reach the next.
class RouterTest : public ::testing::Test {
 protected:
  // The routes differ in how their handler ends: with a value, with None, with an error, with an
  // empty error, by an abort or by an exception.
  RouterTest() {
    svc.AddRoute("GET", "/ping", [](ws::Context&) -> ws::RouteValue { return "pong"; });
    svc.AddRoute("GET", "/empty", [](ws::Context&) -> ws::RouteValue { return json::array(); });
    svc.AddRoute("GET", "/nothing", [](ws::Context&) { return ws::RouteValue::None(); });
    svc.AddRoute("GET", "/download/file", [](ws::Context&) { return ws::RouteValue::None(); });
    svc.AddRoute("GET", "/fail", [](ws::Context&) -> ws::RouteValue {
      // Wrap puts the outer text first: the tables below expect "outer: inner".
      return toolbelt::Error::Wrap(toolbelt::Error::New("inner"), "outer");
    });
    // A default Error carries no failure, so this route is expected to answer true, just like
    // /nothing.
    svc.AddRoute("GET", "/nilerr", [](ws::Context&) -> ws::RouteValue { return toolbelt::Error(); });
    svc.AddRoute("GET", "/alarm_sse", [](ws::Context&) -> ws::RouteValue { toolbelt::logger::Abort("sse broke"); });
    svc.AddRoute("GET", "/throws", [](ws::Context&) -> ws::RouteValue { throw std::runtime_error("boom"); });
    svc.AddRoute("POST", "/rpc/*path", [](ws::Context& c) -> ws::RouteValue { return c.Param("path"); });
    svc.Router().NoRoute([](ws::Context& c) {
      std::string uri = c.RequestURI();
      // substr(1) drops the leading slash and needs a URI of at least one character.
      // "/nowhere?x=1" is reported as "nowhere?x=1", query included.
      toolbelt::logger::Abort("Armgate不存在这个接口:" + uri.substr(1));
    });
  }

  // Runs the whole request on the calling thread. Headers go in with set, which replaces, so of
  // two pairs with the same name the last one counts. The response is copied, because the context
  // ends with this call.
  Answer Do(const std::string& method, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
            std::string peer = "10.0.0.7") {
    ws::Request req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    // The Cors test depends on this value: an Origin with the same host and port counts as the
    // same origin.
    req.set("Host", "gw.local:5609");
    for (auto& [k, v] : headers) req.set(k, v);
    ws::Context c(req, peer);
    svc.Router().Serve(c);
    return {c.StatusCode(), c.Res().body(), c.Res()};
  }

  // No server is ever started on it. Do hands the context straight to the router, and Shutdown
  // finds no server to stop.
  ws::WebService svc{ws::WithName("TEST")};
};

// Failures keep HTTP status 200 as well; only statusCode inside the body tells 1000 from 1001.
TEST_F(RouterTest, ValueRoutesAnswerTheEnvelope) {
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {
      {"/ping", R"({"statusCode":1000,"param":{"result":"pong"}})"},
      {"/empty", R"({"statusCode":1000,"param":{"result":[]}})"},
      {"/nothing", R"({"statusCode":1000,"param":{"result":true}})"},
      {"/nilerr", R"({"statusCode":1000,"param":{"result":true}})"},
      {"/fail", R"({"statusCode":1001,"param":{"result":"outer: inner"}})"},
      {"/p%69ng", R"({"statusCode":1000,"param":{"result":"pong"}})"},  // matched decoded
      {"/download/file", ""},
  };
  LogCapture log;
  for (const auto& c : cases) {
    Answer a = Do("GET", c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    // An empty expected body marks /download/file, whose None result gets no envelope and so has
    // no JSON content type to check.
    if (*c.body != 0) {
      EXPECT_EQ(a.res["Content-Type"], "application/json; charset=utf-8");
    }
    EXPECT_EQ(a.res["X-Powered-By"], ws::PoweredBy());
  }
}

// The parameter is the rest of the path from its slash on, without the query. Dot segments are
// passed through unresolved: "/rpc/a/./b/../c/" gives "/a/./b/../c/".
TEST_F(RouterTest, CatchAllKeepsLeadingSlash) {
  EXPECT_EQ(Do("POST", "/rpc/a/b?x=1").body, R"({"statusCode":1000,"param":{"result":"/a/b"}})");
  EXPECT_EQ(Do("POST", "/rpc/").body, R"({"statusCode":1000,"param":{"result":"/"}})");
  EXPECT_EQ(Do("POST", "/rpc/a/./b/../c/").body, R"({"statusCode":1000,"param":{"result":"/a/./b/../c/"}})");
}

// The text repeats the target as it was sent, with its query and its escapes: "/a%20b" stays
// "a%20b", although routes are matched on the decoded path.
TEST_F(RouterTest, NoRouteAnswersThePanicText) {
  LogCapture log;
  struct Case {
    const char* method;
    const char* target;
    const char* text;
  } cases[] = {
      {"GET", "/nothing?x=1", nullptr},  // a route: success
      {"GET", "/nowhere?x=1", "nowhere?x=1"},
      {"POST", "/ping", "ping"},
      {"PUT", "/ping/", "ping/"},  // no PUT routes at all: no redirect
      {"GET", "/favicon.ico?x=1", "favicon.ico?x=1"},
      {"GET", "/a%20b", "a%20b"},
  };
  for (const auto& c : cases) {
    Answer a = Do(c.method, c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    // Null text marks the case that does match a route; only its status is checked.
    if (c.text == nullptr) continue;
    EXPECT_EQ(a.body, std::string(R"({"statusCode":1001,"param":{"result":"Armgate不存在这个接口:)") + c.text + "\"}}")
        << c.target;
  }
  std::string out = log.Text();
  EXPECT_NE(out.find("url: /nowhere?x=1, error: Armgate不存在这个接口:nowhere?x=1"), std::string::npos) << out;
}

// A slash is removed or added, whichever leads to a route of that method, and the query is kept.
// GET gets 301; POST gets 307, which obliges the client to repeat the method and body.
TEST_F(RouterTest, TrailingSlashRedirects) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/ping/", 301, "/ping"},
      {"GET", "/ping/?a=1&b=2", 301, "/ping?a=1&b=2"},
      {"POST", "/rpc", 307, "/rpc/"},
      {"GET", "/empty/", 301, "/empty"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    Answer a = Do(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.res["Location"], c.location) << c.target;
    // The chain did not run.
    EXPECT_EQ(a.res.count("X-Powered-By"), 0u);
  }
  EXPECT_EQ(Do("GET", "/ping/").body, "<a href=\"/ping\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(log.Text().find("/ping/"), std::string::npos);  // no access line
}

// Only the bare path gets this 404. With a query, "/favicon.ico?x=1" ends in the no-route answer
// tested above.
TEST_F(RouterTest, Favicon) {
  Answer a = Do("GET", "/favicon.ico");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404: Not Found");
  EXPECT_EQ(a.res["Content-Type"], "text/plain; charset=utf-8");
}

TEST_F(RouterTest, Cors) {
  // Preflight from another origin: 204, the four headers, chain stopped.
  Answer pre = Do("OPTIONS", "/ping", {{"Origin", "http://other.example"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.res["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(pre.res["Access-Control-Allow-Methods"], "PUT,OPTIONS,DELETE");
  EXPECT_EQ(pre.res["Access-Control-Allow-Headers"], "Name,Content-Type,Content-Length");
  EXPECT_EQ(pre.res["Access-Control-Max-Age"], "86400");
  EXPECT_EQ(pre.res.count("X-Powered-By"), 0u);
  // Simple request from another origin.
  Answer simple = Do("GET", "/ping", {{"Origin", "http://other.example"}});
  EXPECT_EQ(simple.res["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(simple.res["X-Powered-By"], ws::PoweredBy());
  // The list of methods belongs to the preflight answer; a simple request gets the origin header
  // alone.
  EXPECT_EQ(simple.res.count("Access-Control-Allow-Methods"), 0u);
  EXPECT_EQ(simple.body, R"({"statusCode":1000,"param":{"result":"pong"}})");
  // Same origin, plain or secure, and no origin: untouched.
  for (const char* o : {"http://gw.local:5609", "https://gw.local:5609", ""}) {
    // /ping has no OPTIONS route, so the no-route text in the body shows that the chain ran on
    // instead of stopping with 204.
    Answer same = Do("OPTIONS", "/ping", {{"Origin", o}});
    EXPECT_EQ(same.res.count("Access-Control-Allow-Origin"), 0u) << o;
    EXPECT_EQ(same.body, R"({"statusCode":1001,"param":{"result":"Armgate不存在这个接口:ping"}})") << o;
  }
}

// Both handlers fail, but the SSE route gets no body, as an envelope would land in the middle of
// an event stream. Its failure must still show up in the log.
TEST_F(RouterTest, RecoveryAnswersFailureExceptForSse) {
  LogCapture log;
  Answer a = Do("GET", "/throws");
  EXPECT_EQ(a.body, R"({"statusCode":1001,"param":{"result":"boom"}})");
  Answer sse = Do("GET", "/alarm_sse");
  EXPECT_EQ(sse.status, 200);
  EXPECT_EQ(sse.body, "");
  std::string out = log.Text();
  EXPECT_NE(out.find("url: /throws, error: boom"), std::string::npos);
  EXPECT_NE(out.find("SSE连接发生错误，不发送错误响应: sse broke"), std::string::npos);
}

// Uses a bare router, because the service's own chain has a second recovery that would answer with
// an envelope. OuterRecovery has to be registered before the middleware that throws, and the route
// behind them is never reached.
TEST(OuterRecovery, PanicBeforeTheServiceRecoveryGives500) {
  ws::Router r;
  r.Use(ws::OuterRecovery());
  r.Use([](ws::Context&) { throw std::runtime_error("in a middleware"); });
  r.GET("/x", [](ws::Context& c) { c.Success(1); });
  ws::Request req;
  req.method(ws::http::verb::get);
  req.target("/x");
  ws::Context c(req, "127.0.0.1");
  // Capturing has to begin before Serve, since the failure text is expected on stderr during that
  // call.
  testing::internal::CaptureStderr();
  r.Serve(c);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.StatusCode(), 500);
  EXPECT_EQ(c.Res().body(), "");
  EXPECT_NE(err.find("in a middleware"), std::string::npos);
}

TEST_F(RouterTest, AccessLogLine) {
  LogCapture log;
  Do("GET", "/ping?x=1", {{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}});
  std::string out = log.Text();
  // The address is the first one in X-Forwarded-For, not the peer 10.0.0.7.
  const std::string head = "GET /ping?x=1 (203.0.113.9) ";
  size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  // digits keeps the start of the duration, so that i > digits proves at least one character of a
  // number was there.
  size_t i = at + head.size(), digits = i;
  while (i < out.size() && (std::isdigit(static_cast<unsigned char>(out[i])) || out[i] == '.')) ++i;
  EXPECT_GT(i, digits) << out;
  // Three bytes are enough for the longest unit: "µs" is two bytes for the µ and one for the s.
  std::string rest = out.substr(i, 3);
  bool unit = rest.rfind("ns", 0) == 0 || rest.rfind("µs", 0) == 0 || rest.rfind("ms", 0) == 0 || rest.rfind("s", 0) == 0;
  EXPECT_TRUE(unit) << out;
}

// A connection taken over (WebSocket) is logged when it ends, with its
// lifetime: when its holder says so, when the last holder lets it go, or when
// the service stops while it is open. Once each.
TEST_F(RouterTest, AccessLineOfAConnectionTakenOverComesWhenItEnds) {
  std::vector<std::shared_ptr<ws::ConnectionEnd>> held;
  svc.Router().GET("/held", [&held](ws::Context& c) { held.push_back(c.Hijack().end); });
  LogCapture log;
  Do("GET", "/held?end=fire");
  Do("GET", "/held?end=release");
  Do("GET", "/held?end=stop");
  ASSERT_EQ(held.size(), 3u);
  // The handlers have returned by now, yet no line may appear while the connections are open.
  EXPECT_EQ(log.Text().find("GET /held"), std::string::npos) << log.Text();
  // Sets the lower bound that the logged lifetimes are checked against below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held[0]->Fire();
  // The second call must not add a second line.
  held[0]->Fire();
  // Drops the test's hold without calling Fire; letting go must be enough to write the line.
  held[1].reset();
  std::string out = log.Text();
  for (const char* head : {"GET /held?end=fire (10.0.0.7) ", "GET /held?end=release (10.0.0.7) "}) {
    size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    // Searching from one past the first match finds a repeated line, if there is one.
    EXPECT_EQ(out.find(head, at + 1), std::string::npos) << out;
    // 50 ms or more: "5x.xxxms", or seconds on a slow machine.
    std::string d = out.substr(at + std::string(head).size());
    // Splits number from unit: in "50.123ms" the unit starts at index 6, stod reads 50.123, and
    // seconds becomes 0.050123. A unit of ns or µs yields 0 and fails the check.
    size_t unit = d.find_first_not_of("0123456789.");
    double v = std::stod(d);
    double seconds = d.compare(unit, 2, "ms") == 0 ? v / 1000 : d.compare(unit, 1, "s") == 0 ? v : 0;
    EXPECT_GE(seconds, 0.05) << out;
  }
  EXPECT_EQ(out.find("GET /held?end=stop"), std::string::npos) << out;
  svc.Shutdown("TEST");
  EXPECT_NE(log.Text().find("GET /held?end=stop (10.0.0.7) "), std::string::npos) << log.Text();
  // The stop has already logged this connection, so a late Fire must stay silent.
  held[2]->Fire();
  out = log.Text();
  EXPECT_EQ(out.find("GET /held?end=stop", out.find("GET /held?end=stop") + 1), std::string::npos) << out;
}

// The order of preference is the first X-Forwarded-For entry with its spaces trimmed, then
// X-Real-IP, then the peer. An entry that is not an address is passed over, and an empty peer
// becomes "::1".
TEST_F(RouterTest, ClientAddress) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string peer;
    const char* want;
  } cases[] = {
      {{{"X-Forwarded-For", " 198.51.100.2 , 10.0.0.1"}}, "10.0.0.7", "198.51.100.2"},
      {{{"X-Forwarded-For", "2001:db8::1"}}, "10.0.0.7", "2001:db8::1"},
      {{{"X-Forwarded-For", "junk, 10.0.0.1"}, {"X-Real-IP", "192.0.2.5"}}, "10.0.0.7", "192.0.2.5"},
      {{{"X-Real-IP", "not an address"}}, "10.0.0.7", "10.0.0.7"},
      {{}, "::1", "::1"},
      {{}, "", "::1"},
  };
  for (const auto& c : cases) {
    ws::Request req;
    req.method(ws::http::verb::get);
    req.target("/");
    for (auto& [k, v] : c.headers) req.set(k, v);
    ws::Context ctx(req, c.peer);
    EXPECT_EQ(ctx.ClientIP(), c.want);
  }
}

}  // namespace
