// The front under slow, careless and hostile clients: deadlines, caps and
// bounds, over real sockets with short limits.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "selvane/web_service/tests/peer_util.h"
#include "selvane/web_service/tests/raw_client.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace ws = selvane::web_service;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peer::IsStatus;
using peer::RawClient;

namespace {

// Deadlines short enough to watch them pass.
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

// The same caps with deadlines no loaded machine reaches, for the tests of
// the caps: a client the test holds open must not be closed under it.
ws::ServerLimits PatientLimits() {
  ws::ServerLimits l = ShortLimits();
  l.header = l.body = l.idle = l.handshake = l.write = 60s;
  return l;
}

class Front : public ::testing::Test {
 protected:
  void SetUp() override { toolbelt::logger::Default().SetOutputEnabled(false); }
  void TearDown() override {
    svc.reset();
    toolbelt::logger::Default().SetOutputEnabled(true);
  }

  void Serve(const ws::ServerLimits& limits) {
    svc = std::make_unique<ws::WebService>(
        std::initializer_list<ws::Option>{ws::WithName("FRONT"), ws::WithPort(0), ws::WithLimits(limits)});
    svc->AddRoute("GET", "/ping", [](ws::Context&) -> ws::RouteValue { return "pong"; });
    svc->AddRoute("POST", "/len", [](ws::Context& c) -> ws::RouteValue { return nlohmann::json(c.Body().size()); });
    // Holds its worker until the test lets it go.
    svc->AddRoute("GET", "/block", [this](ws::Context&) -> ws::RouteValue {
      ++blocked;
      std::unique_lock lk(mu);
      cv.wait(lk, [this] { return released; });
      return "done";
    });
    ASSERT_FALSE(ServiceHooks::ListenInBackground(*svc));
    port = ServiceHooks::BoundPort(*svc);
  }

  std::string Ping() { return peer::Ping(port); }

  int port = 0;
  std::unique_ptr<ws::WebService> svc;
  std::atomic<int> blocked{0};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

// The deadlines here are 400 ms; the defaults are 15 s and more. A close well
// within 10 s is the short deadline at work, whatever the machine's load.
constexpr auto kWellBeforeTheDefaults = 10s;

TEST_F(Front, SlowOrSilentClientsAreClosedAtTheirDeadlines) {
  Serve(ShortLimits());
  struct Case {
    const char* name;
    std::string sent;
    int status;  // 0: closed without an answer, the request never was whole
  } cases[] = {
      {"nothing sent", "", 0},
      {"partial header", "GET /ping HTTP/1.1\r\nHost: x\r\n", 0},
      {"partial body", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", 408},
  };
  for (const auto& c : cases) {
    RawClient cl(port);
    ASSERT_TRUE(cl.Connected());
    if (!c.sent.empty()) {
      ASSERT_TRUE(cl.Send(c.sent));
    }
    auto start = Clock::now();
    bool closed = false;
    std::string got = cl.ReadUntilClosed(20s, &closed);
    EXPECT_TRUE(closed) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_TRUE(IsStatus(got, c.status)) << c.name << ": " << got;
    }
    EXPECT_LT(Clock::now() - start, kWellBeforeTheDefaults) << c.name;
  }
  // A kept-alive connection is closed after its idle deadline, not before.
  // The deadline starts after the answer, so timed from before the request
  // it cannot have passed earlier than 400 ms.
  RawClient cl(port);
  auto start = Clock::now();
  cl.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(IsStatus(cl.ReadSome(20s), 200));
  bool closed = false;
  cl.ReadUntilClosed(20s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - start, 400ms);
  EXPECT_LT(Clock::now() - start, kWellBeforeTheDefaults);
}

// A worker that has answered reads the client's next request itself when it
// is already there. Whatever shape that request has when the answer goes (whole,
// cut in the header or the body, asking for 100-continue, refused), it is served
// or refused as on a fresh connection, with the rest arriving later.
TEST_F(Front, NextRequestIsServedWhateverPartOfItHasArrived) {
  Serve(PatientLimits());
  const std::string first = "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  struct Case {
    const char* name;
    std::string withFirst;  // sent in one piece with the first request
    std::string later;      // sent once the first answer is in
    std::string want;       // in the second answer
  } cases[] = {
      {"whole", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "", R"("result":5})"},
      {"header cut", "POST /len HTTP/1.1\r\nHost: x\r\nConte", "nt-Length: 4\r\n\r\nabcd", R"("result":4})"},
      {"body cut", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nab", "cdef", R"("result":6})"},
      {"body late", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n", "1234567", R"("result":7})"},
      {"chunked body cut", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       "2\r\nde\r\n0\r\n\r\n", R"("result":5})"},
      {"100-continue", "POST /len HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "ok",
       "HTTP/1.1 100 Continue"},
      {"declared length over the limit", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n", "",
       "HTTP/1.1 413 "},
      {"not HTTP", "BLAH\r\n\r\n", "", "HTTP/1.1 400 "},
      {"two more at once",
       "GET /ping HTTP/1.1\r\nHost: x\r\n\r\nPOST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nz", "",
       R"("result":1})"},
  };
  for (const auto& c : cases) {
    RawClient cl(port);
    ASSERT_TRUE(cl.Send(first + c.withFirst)) << c.name;
    std::string got = cl.ReadUntilContains(R"("result":3})", 20s);
    ASSERT_NE(got.find(R"("result":3})"), std::string::npos) << c.name << ": " << got;
    if (!c.later.empty()) {
      std::this_thread::sleep_for(100ms);  // the worker has long handed the connection on
      ASSERT_TRUE(cl.Send(c.later)) << c.name;
    }
    if (got.find(c.want) == std::string::npos) got += cl.ReadUntilContains(c.want, 20s);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
    if (std::string(c.name) == "100-continue" && got.find(R"("result":2})") == std::string::npos) {
      got += cl.ReadUntilContains(R"("result":2})", 20s);
      EXPECT_NE(got.find(R"("result":2})"), std::string::npos) << got;
    }
  }
}

// The part of a next request that came with the answer does not hold the
// connection open: the rest must come within the header deadline.
TEST_F(Front, NextRequestCutShortIsClosedAtTheHeaderDeadline) {
  Serve(ShortLimits());
  RawClient cl(port);
  ASSERT_TRUE(cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /ping HTTP/1.1\r\nHo"));
  auto start = Clock::now();
  bool closed = false;
  std::string got = cl.ReadUntilClosed(20s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(got.find(R"("result":3})"), std::string::npos) << got;
  EXPECT_EQ(got.find("pong"), std::string::npos) << got;
  EXPECT_LT(Clock::now() - start, kWellBeforeTheDefaults);
}

TEST_F(Front, OversizedBodyIs413HoweverItsLengthIsGiven) {
  Serve(PatientLimits());
  {
    RawClient cl(port);
    cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n");
    EXPECT_TRUE(IsStatus(cl.ReadUntilClosed(20s), 413));
  }
  {
    RawClient cl(port);
    cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n");
    EXPECT_TRUE(IsStatus(cl.ReadUntilClosed(20s), 413));
  }
  // At the limit itself the length is fine: the body is awaited, and the
  // small in-flight cap of this fixture is not taken by the declared length.
  {
    RawClient cl(port);
    cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n");
    bool closed = true;
    EXPECT_EQ(cl.ReadUntilClosed(500ms, &closed), "");
    EXPECT_FALSE(closed);
  }
}

// The budget counts the body bytes that have come, never the length a
// header declares: two uploads declaring 64 MiB each, sending a byte now and
// then, leave the 1 MiB budget to the others.
TEST_F(Front, DeclaredLengthsTakeNoBudget) {
  Serve(PatientLimits());
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\na"));
  }
  for (int round = 0; round < 4; ++round) {
    for (auto& c : slow) ASSERT_TRUE(c->Send("a"));
    RawClient other(port);
    other.Send("POST /len HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 600000\r\n\r\n" +
               std::string(600000, 'c'));
    std::string got = other.ReadUntilClosed(20s);
    EXPECT_TRUE(IsStatus(got, 200)) << got.substr(0, 200);
    EXPECT_NE(got.find(R"({"statusCode":1000,"param":{"result":600000}})"), std::string::npos);
  }
  for (auto& c : slow) {
    bool closed = true;
    c->ReadUntilClosed(10ms, &closed);
    EXPECT_FALSE(closed);  // still waited for
  }
  EXPECT_LE(ServiceHooks::BodyBytesInUse(*svc), 2u * (64u << 10));
}

// A body must keep its minimum rate over each window (here 1 KiB/s over
// 1.5 s): a stalled or trickling upload is answered 408 and its bytes go
// back to the budget; one on a slow but steady link is served.
TEST_F(Front, BodiesBelowTheMinimumRateAre408AndGiveTheirBytesBack) {
  ws::ServerLimits limits = ShortLimits();
  limits.body = 1500ms;
  limits.bodyMinRate = 1024;
  Serve(limits);
  struct Case {
    const char* name;
    std::chrono::milliseconds every;  // between two sends of `piece` bytes after the first 300 kB
    size_t piece;
    int status;
  } cases[] = {
      {"stalled", 100s, 0, 408},
      {"a byte every 100 ms", 100ms, 1, 408},
      {"16 KiB/s", 100ms, 1600, 200},
  };
  for (const auto& c : cases) {
    RawClient cl(port);
    ASSERT_TRUE(cl.Send("POST /len HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 316000\r\n\r\n" +
                        std::string(300000, 'a')));
    auto start = Clock::now();
    std::string got;
    bool closed = false;
    size_t sent = 300000;
    while (!closed && Clock::now() - start < 10s) {
      got += cl.ReadUntilClosed(std::min<std::chrono::milliseconds>(c.every, 500ms), &closed);
      if (!closed && c.piece > 0 && sent < 316000) {
        size_t n = std::min(c.piece, 316000 - sent);
        cl.Send(std::string(n, 'a'));
        sent += n;
      }
    }
    EXPECT_TRUE(closed) << c.name;
    EXPECT_TRUE(IsStatus(got, c.status)) << c.name << ": " << got.substr(0, 200);
    EXPECT_EQ(ServiceHooks::BodyBytesInUse(*svc), 0u) << c.name;
  }
}

TEST_F(Front, BodyBytesInFlightAreCappedAnd503ed) {
  Serve(PatientLimits());
  // One upload holds 800 KB of the 1 MiB budget while it trickles in. The
  // budget follows the bytes that came, so the uploads below start once the
  // server has read them.
  RawClient first(port);
  ASSERT_TRUE(first.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 801000\r\n\r\n" +
                         std::string(800000, 'a')));
  for (auto until = Clock::now() + 20s; ServiceHooks::BodyBytesInUse(*svc) < 800000 && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(ServiceHooks::BodyBytesInUse(*svc), 800000u);
  // Held in pieces: within one piece of what came.
  EXPECT_LE(ServiceHooks::BodyBytesInUse(*svc), 800000u + (128u << 10));
  {
    RawClient second(port);
    second.Send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 800000\r\n\r\n" + std::string(300000, 'b'));
    EXPECT_TRUE(IsStatus(second.ReadUntilClosed(20s), 503));
  }
  {
    // Chunked bodies take their share as they grow, as any body does.
    RawClient third(port);
    third.Send("POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n60000\r\n" +
               std::string(0x60000, 'b') + "\r\n");
    EXPECT_TRUE(IsStatus(third.ReadUntilClosed(20s), 503));
  }
  ASSERT_TRUE(first.Send(std::string(1000, 'a')));
  std::string got = first.ReadUntilContains("}}", 20s);
  EXPECT_TRUE(IsStatus(got, 200)) << got;
  // The budget is back: a second upload of the same size goes through.
  RawClient again(port);
  again.Send("POST /len HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 800000\r\n\r\n" +
             std::string(800000, 'c'));
  got = again.ReadUntilClosed(20s);
  EXPECT_TRUE(IsStatus(got, 200)) << got.substr(0, 200);
  EXPECT_NE(got.find(R"({"statusCode":1000,"param":{"result":800000}})"), std::string::npos);
}

TEST_F(Front, ConnectionCapRefusesWith503AndRecovers) {
  Serve(PatientLimits());
  // Connections are taken in the order they were made, so the ninth is over
  // the cap however late the server accepts the first eight.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(held.back()->Connected());
  }
  EXPECT_TRUE(IsStatus(Ping(), 503));
  held.clear();  // load falls
  std::string got;
  for (auto until = Clock::now() + 20s; !IsStatus(got, 200) && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    got = Ping();
  }
  EXPECT_TRUE(IsStatus(got, 200)) << got;
}

// The process's address space so far, in bytes (0 when it cannot be read).
rlim_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      rlim_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
#define FRONT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FRONT_TEST_ASAN 1
#endif
#endif

// Runs in a fresh process (the death-test child), where no thread has ended
// yet, so no cached stack can stand in for a new one. Returns what went wrong.
std::string RequestWithoutAThreadToBeHad(const std::function<std::string()>& ping) {
  rlimit old{};
  if (getrlimit(RLIMIT_AS, &old) != 0) return "getrlimit failed";
  rlim_t inUse = AddressSpaceInUse();
  if (inUse == 0) return "VmSize not found";
  // Every thread made from here on asks for a 16 MiB stack; the limit leaves
  // 4 MiB, enough for the network threads' buffers but not for a worker.
  rlimit low = old;
  low.rlim_cur = inUse + (4u << 20);
  if (setrlimit(RLIMIT_AS, &low) != 0) return "setrlimit failed";
  std::string refused = ping();
  if (setrlimit(RLIMIT_AS, &old) != 0) return "setrlimit back failed";
  if (!IsStatus(refused, 503)) return "without a thread: " + refused;
  std::string served = ping();
  if (!IsStatus(served, 200)) return "after the limit was lifted: " + served;
  return "";
}

TEST_F(Front, NoThreadToBeHadAnswers503AndTheNextRequestIsServed) {
#ifdef FRONT_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer's allocator cannot live under an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // One heap for every thread: a thread's first allocation under the
        // limit must not need an arena of its own.
        mallopt(M_ARENA_MAX, 1);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 16u << 20);
        pthread_setattr_default_np(&attr);
        Serve(PatientLimits());
        // Answered on a network thread, no worker made: accepting has begun.
        RawClient probe(port);
        probe.Send("NOT HTTP\r\n\r\n");
        if (!IsStatus(probe.ReadUntilClosed(20s), 400)) std::_Exit(2);
        std::string why = RequestWithoutAThreadToBeHad([this] { return Ping(); });
        std::fputs(why.c_str(), stderr);
        svc.reset();
        std::_Exit(why.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(Front, BlockingHandlersLeaveTheNetworkThreadsFree) {
  Serve(PatientLimits());
  // More blocking requests than there are I/O threads, held in their
  // handlers until the ping beside them has been answered.
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      RawClient c(port);
      c.Send("GET /block HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      if (IsStatus(c.ReadUntilClosed(60s), 200)) ++ok;
    });
  }
  for (auto until = Clock::now() + 20s; blocked.load() < 4 && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(blocked.load(), 4);
  std::string got = Ping();
  EXPECT_TRUE(IsStatus(got, 200)) << got;
  {
    std::lock_guard lk(mu);
    released = true;
  }
  cv.notify_all();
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
