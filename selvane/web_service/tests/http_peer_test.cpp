// The HTTP side over a real socket, with curl as the client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <atomic>
#include <future>
#include <thread>

#include "selvane/web_service/tests/peer_util.h"
#include "toolbelt/logger/log_capture.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace ws = selvane::web_service;
using namespace std::chrono_literals;

namespace {

// Starts a service on a loopback port for each test and checks what a real client sees: status
// lines, headers, bodies, curl's exit status and the service's log text. Requests go out through
// the shell's curl, except where a bare socket holds an idle connection. The shutdown tests need a
// request that is known to be running, so the slow route signals its start, waits on a gate the
// test can open, and records that it finished. Shutdown is called only after that signal. The last
// test drives the server class directly, without the fixture.
class HttpPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    toolbelt::logger::Default().SetOutputEnabled(false);
    svc.AddRoute("GET", "/ping", [](ws::Context&) -> ws::RouteValue { return "pong"; });
    svc.AddRoute("POST", "/echo/*rest", [](ws::Context& c) -> ws::RouteValue {
      return nlohmann::json{{"len", c.Body().size()}, {"rest", c.Param("rest")}};
    });
    // Runs for slowMs, or until the test opens the gate.
    svc.AddRoute("GET", "/slow", [this](ws::Context&) -> ws::RouteValue {
      // A promise can be set only once, so a test may request /slow a single time; a second
      // request would throw here.
      started.set_value();
      std::unique_lock lk(gateMu);
      // The predicate is checked before sleeping, so a gate opened early is not missed.
      gateCv.wait_for(lk, std::chrono::milliseconds(slowMs.load()), [this] { return gateOpen; });
      finished = true;
      return "done";
    });
    // The fallback echoes the request URI with its query, which lets the status table see exactly
    // what reached the router.
    svc.Router().NoRoute([](ws::Context& c) { c.Failure("none:" + c.RequestURI()); });
    // Port 0 has the system pick a free port, so the base URL can be built only once listening has
    // succeeded.
    ASSERT_FALSE(ServiceHooks::ListenInBackground(svc));
    base = "http://127.0.0.1:" + std::to_string(ServiceHooks::BoundPort(svc));
  }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  // The arguments pass through a shell, so callers quote them. Merging stderr matters to the
  // keep-alive test, because curl's -v notes go there.
  peer::Result Curl(const std::string& args) { return peer::Run("curl -s --max-time 60 " + args + " 2>&1"); }

  std::string base;
  std::promise<void> started;
  // Atomic because the test thread and a connection thread both touch it; gateOpen is plain and
  // relies on gateMu instead.
  std::atomic<int> slowMs{400};
  std::atomic<bool> finished{false};
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool gateOpen = false;
  // Last, so that it stops (and its connection threads end) before the rest goes.
  ws::WebService svc{ws::WithName("PEER"), ws::WithPort(0)};
};

TEST_F(HttpPeer, EnvelopeOnTheWire) {
  auto r = Curl("-i " + base + "/ping");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  // The 45 bytes are the exact body compared below: 43 up to the closing quote of "pong", then two
  // braces.
  EXPECT_NE(r.out.find("Content-Length: 45\r\n"), std::string::npos);
  EXPECT_NE(r.out.find(std::string("X-Powered-By: ") + ws::PoweredBy() + "\r\n"), std::string::npos);
  std::string body = r.out.substr(r.out.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, R"({"statusCode":1000,"param":{"result":"pong"}})");
}

TEST_F(HttpPeer, KeepAliveReusesTheConnection) {
  // Each -o pairs with one URL, so two are needed to keep both bodies out of the output.
  auto r = Curl("-v " + base + "/ping " + base + "/ping -o /dev/null -o /dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Re-using existing connection"), std::string::npos) << r.out;
}

TEST_F(HttpPeer, LargeBodyWithExpectContinue) {
  std::string file = ::testing::TempDir() + "/body_" + std::to_string(::getpid()) + ".json";
  // The temporary stream closes at the end of this statement, so the file is complete before curl
  // reads it.
  std::ofstream(file) << std::string(200000, 'a');
  auto r = Curl("-X POST --data-binary @" + file + " " + base + "/echo/x/y");
  std::remove(file.c_str());
  EXPECT_EQ(r.out, R"({"statusCode":1000,"param":{"result":{"len":200000,"rest":"/x/y"}}})");
}

TEST_F(HttpPeer, StatusTable) {
  struct Case {
    std::string args;
    // The body comes first, then the -w text, so "400 Bad Request400" is a body followed by its
    // status code.
    std::string want;
  } cases[] = {
      {"-o /dev/null -w '%{http_code} %{redirect_url}' " + base + "/ping/", "301 " + base + "/ping"},
      {"-o /dev/null -w '%{http_code} %{redirect_url}' " + base + "/ping/?q=1", "301 " + base + "/ping?q=1"},
      {"-o /dev/null -X POST -w '%{http_code} %{redirect_url}' " + base + "/echo", "307 " + base + "/echo/"},
      {"-w ' %{http_code} %{content_type}' " + base + "/favicon.ico", "404: Not Found 404 text/plain; charset=utf-8"},
      {"-w ' %{http_code}' " + base + "/favicon.ico?x=1",
       R"({"statusCode":1001,"param":{"result":"none:/favicon.ico?x=1"}} 200)"},
      {"-w ' %{http_code}' --path-as-is " + base + "/nope/../x", R"({"statusCode":1001,"param":{"result":"none:/nope/../x"}} 200)"},
      {"-w '%{http_code}' --path-as-is " + base + "/%zz", "400 Bad Request400"},
  };
  for (const auto& c : cases) EXPECT_EQ(Curl(c.args).out, c.want) << c.args;
}

TEST_F(HttpPeer, CrossOrigin) {
  auto pre = Curl("-i -X OPTIONS -H 'Origin: http://elsewhere.example' " + base + "/ping");
  EXPECT_EQ(pre.out.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << pre.out;
  // Each needle ends in CRLF, so a longer value such as 864000 would not pass for 86400.
  for (const char* h : {"Access-Control-Allow-Origin: *\r\n", "Access-Control-Allow-Methods: PUT,OPTIONS,DELETE\r\n",
                        "Access-Control-Allow-Headers: Name,Content-Type,Content-Length\r\n",
                        "Access-Control-Max-Age: 86400\r\n"}) {
    EXPECT_NE(pre.out.find(h), std::string::npos) << h;
  }
  EXPECT_EQ(pre.out.find("X-Powered-By"), std::string::npos);
  auto simple = Curl("-i -H 'Origin: http://elsewhere.example' " + base + "/ping");
  EXPECT_NE(simple.out.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  EXPECT_NE(simple.out.find("X-Powered-By: "), std::string::npos);
  // curl sends Host 127.0.0.1:port; that origin is the request's own.
  auto same = Curl("-i -X OPTIONS -H 'Origin: " + base + "' " + base + "/ping");
  EXPECT_EQ(same.out.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST_F(HttpPeer, ShutdownWaitsForARunningRequest) {
  toolbelt::logger::LogCapture logs;
  // Curl blocks until the response ends, so it needs its own thread for Shutdown to overlap the
  // request.
  auto f = std::async(std::launch::async, [&] { return Curl("-w ' %{http_code}' " + base + "/slow"); });
  started.get_future().wait();
  svc.Shutdown("PEER");
  EXPECT_TRUE(finished.load());  // it waited for the request
  std::string log = logs.Text();
  EXPECT_NE(log.find("服务(PEER)已停止"), std::string::npos) << log;  // and not for its deadline
  EXPECT_EQ(f.get().out, R"({"statusCode":1000,"param":{"result":"done"}} 200)");
  // No longer accepting.
  EXPECT_EQ(Curl(base + "/ping").status, 7);
}

TEST_F(HttpPeer, ShutdownGivesUpAtTheDeadline) {
  // Set before the request, since the handler reads it once when its wait begins.
  slowMs = 60000;  // until the gate opens below
  ServiceHooks::SetShutdownDeadline(svc, 200ms);
  toolbelt::logger::LogCapture logs;
  auto f = std::async(std::launch::async, [&] { return Curl(base + "/slow"); });
  started.get_future().wait();
  svc.Shutdown("PEER");
  EXPECT_FALSE(finished.load());  // it gave up while the request still ran
  std::string log = logs.Text();
  EXPECT_NE(log.find("停止服务(PEER)中..."), std::string::npos) << log;
  EXPECT_NE(log.find("停止服务失败: context deadline exceeded"), std::string::npos) << log;
  {
    // Changing the flag under the mutex keeps the handler from checking it, missing the notify and
    // sleeping out its 60 seconds.
    std::lock_guard lk(gateMu);
    gateOpen = true;
  }
  gateCv.notify_all();
  // The result is ignored, as only the end of curl matters here.
  f.get();
}

TEST_F(HttpPeer, ShutdownClosesIdleConnections) {
  toolbelt::logger::LogCapture logs;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(ServiceHooks::BoundPort(svc))});
  std::this_thread::sleep_for(50ms);  // mostly accepted by now; a connection still queued is refused as well
  svc.Shutdown("PEER");
  std::string log = logs.Text();
  EXPECT_NE(log.find("服务(PEER)已停止"), std::string::npos) << log;  // it did not wait for the idle one
  char c;
  boost::system::error_code ec;
  // Blocks until the server acts; end of file and a reset both set the error, and either counts as
  // closed.
  s.read_some(boost::asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);  // closed by the server
}

// Serving ends with "server closed" of kind Closed, which the service tells
// from a listener that failed; whether Shutdown comes before or after the
// serve loop has started.
TEST(HttpServerEnd, ServeAnswersServerClosedAfterShutdown) {
  ws::HttpServer srv([](ws::Context&) {});
  ASSERT_FALSE(srv.Listen(0));
  auto served = std::async(std::launch::async, [&] { return srv.Serve(); });
  EXPECT_FALSE(srv.Shutdown(5s));
  // Braced initializers run left to right, so the background call has returned before Serve is
  // called again, now certainly after Shutdown.
  for (const toolbelt::Error& err : {served.get(), srv.Serve()}) {
    EXPECT_EQ(err.Text(), "http: Server closed");
    EXPECT_TRUE(err.Is(toolbelt::ErrorKind::Closed));
  }
}

}  // namespace
