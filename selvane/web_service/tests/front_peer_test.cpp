// The front under slow, careless and hostile clients: deadlines, caps and
// bounds, over real sockets with short limits.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peer_util.h"
#include "raw_client.h"
#include "toolbelt/logger/logger.h"
#include "web_service/web_service.h"

namespace ws = selvane::web_service;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peer::IsStatus;
using peer::RawClient;

namespace {

ws::ServerLimits ShortLimits() {
  ws::ServerLimits l;
  l.header = 400ms;
  l.body = 400ms;
  l.idle = 400ms;
  l.handshake = 400ms;
  l.write = 400ms;
  l.maxConnections = 8;
  l.maxBodyBytesInFlight = 1 << 20;
  return l;
}

class Front : public ::testing::Test {
 protected:
  void SetUp() override {
    toolbelt::logger::Default().SetOutputEnabled(false);
    svc.AddRoute("GET", "/ping", [](ws::Context&) -> ws::RouteValue { return "pong"; });
    svc.AddRoute("POST", "/len", [](ws::Context& c) -> ws::RouteValue { return nlohmann::json(c.Body().size()); });
    svc.AddRoute("GET", "/block", [](ws::Context&) -> ws::RouteValue {
      std::this_thread::sleep_for(1500ms);
      return "done";
    });
    ASSERT_FALSE(svc.ListenInBackground());
    port = svc.BoundPort();
  }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  std::string Ping() {
    RawClient c(port);
    c.Send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return c.ReadUntilClosed(3s);
  }

  int port = 0;
  ws::WebService svc{ws::WithName("FRONT"), ws::WithPort(0), ws::WithLimits(ShortLimits())};
};

TEST_F(Front, SlowOrSilentClientsAreClosedAtTheirDeadlines) {
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing sent", ""},
      {"partial header", "GET /ping HTTP/1.1\r\nHost: x\r\n"},
      {"partial body", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    RawClient cl(port);
    ASSERT_TRUE(cl.Connected());
    if (!c.sent.empty()) {
      ASSERT_TRUE(cl.Send(c.sent));
    }
    auto start = Clock::now();
    bool closed = false;
    std::string got = cl.ReadUntilClosed(3s, &closed);
    EXPECT_TRUE(closed) << c.name;
    EXPECT_EQ(got, "") << c.name;  // no answer: the request never was whole
    EXPECT_LT(Clock::now() - start, 1500ms) << c.name;
  }
  // A kept-alive connection is closed after its idle deadline, not before.
  RawClient cl(port);
  cl.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(IsStatus(cl.ReadSome(2s), 200));
  auto start = Clock::now();
  bool closed = false;
  cl.ReadUntilClosed(3s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST_F(Front, OversizedBodyIs413HoweverItsLengthIsGiven) {
  {
    RawClient cl(port);
    cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n");
    EXPECT_TRUE(IsStatus(cl.ReadUntilClosed(3s), 413));
  }
  {
    RawClient cl(port);
    cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n");
    EXPECT_TRUE(IsStatus(cl.ReadUntilClosed(3s), 413));
  }
  // At the limit itself the length is fine (here refused only by the small
  // in-flight cap of this fixture).
  {
    RawClient cl(port);
    cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n");
    EXPECT_TRUE(IsStatus(cl.ReadUntilClosed(3s), 503));
  }
}

TEST_F(Front, BodyBytesInFlightAreCappedAnd503ed) {
  // One upload holds 800 KB of the 1 MiB budget while it trickles in.
  RawClient first(port);
  ASSERT_TRUE(first.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 800000\r\n\r\n" + std::string(1000, 'a')));
  std::this_thread::sleep_for(100ms);
  {
    RawClient second(port);
    second.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 800000\r\n\r\n");
    EXPECT_TRUE(IsStatus(second.ReadUntilClosed(3s), 503));
  }
  {
    // Chunked bodies take their share as they grow.
    RawClient third(port);
    third.Send("POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n60000\r\n" +
               std::string(0x60000, 'b') + "\r\n");
    EXPECT_TRUE(IsStatus(third.ReadUntilClosed(3s), 503));
  }
  ASSERT_TRUE(first.Send(std::string(799000, 'a')));
  std::string got = first.ReadSome(3s);
  EXPECT_TRUE(IsStatus(got, 200)) << got;
  // The budget is back: a second upload of the same size goes through.
  RawClient again(port);
  again.Send("POST /len HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 800000\r\n\r\n" +
             std::string(800000, 'c'));
  got = again.ReadUntilClosed(3s);
  EXPECT_TRUE(IsStatus(got, 200)) << got.substr(0, 200);
  EXPECT_NE(got.find(R"({"statusCode":1000,"param":{"result":800000}})"), std::string::npos);
}

TEST_F(Front, ConnectionCapRefusesWith503AndRecovers) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(held.back()->Connected());
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(IsStatus(Ping(), 503));
  held.clear();  // load falls
  std::string got;
  for (int i = 0; i < 50 && !IsStatus(got, 200); ++i) {
    std::this_thread::sleep_for(20ms);
    got = Ping();
  }
  EXPECT_TRUE(IsStatus(got, 200)) << got;
}

TEST_F(Front, BlockingHandlersLeaveTheNetworkThreadsFree) {
  // More blocking requests than there are I/O threads, and a ping beside them.
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      RawClient c(port);
      c.Send("GET /block HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      if (IsStatus(c.ReadUntilClosed(5s), 200)) ++ok;
    });
  }
  std::this_thread::sleep_for(200ms);
  auto start = Clock::now();
  EXPECT_TRUE(IsStatus(Ping(), 200));
  EXPECT_LT(Clock::now() - start, 500ms);
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 4);
}

TEST(FrontLimits, EnvironmentOverridesAndTheDescriptorLimit) {
  setenv("WEB_SERVICE_HEADER_TIMEOUT_MS", "1234", 1);
  setenv("WEB_SERVICE_WRITE_TIMEOUT_MS", "x", 1);
  setenv("WEB_SERVICE_MAX_CONNECTIONS", "7", 1);
  auto l = ws::ServerLimits::FromEnv();
  EXPECT_EQ(l.header, 1234ms);
  EXPECT_EQ(l.write, 15000ms);  // not a number: the default
  EXPECT_EQ(l.maxConnections, 7u);
  unsetenv("WEB_SERVICE_HEADER_TIMEOUT_MS");
  unsetenv("WEB_SERVICE_WRITE_TIMEOUT_MS");
  unsetenv("WEB_SERVICE_MAX_CONNECTIONS");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(ws::ServerLimits::FromEnv().maxConnections, 136u);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
}

}  // namespace
