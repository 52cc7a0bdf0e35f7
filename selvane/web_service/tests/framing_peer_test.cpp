// Requests a hostile client shapes to end the service or to be read two
// ways: header fields past what the parser can hold, bodies framed both by
// Transfer-Encoding and Content-Length, answers that cannot be sent. Each
// ends its own connection only, and bytes after a refused request are never
// served as a request of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "selvane/web_service/tests/raw_client.h"
#include "selvane/web_service/testing.h"
#include "selvane/web_service/web_service.h"
#include "toolbelt/logger/logger.h"

namespace ws = selvane::web_service;
using namespace std::chrono_literals;
using peer::IsStatus;
using peer::RawClient;

namespace {

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    toolbelt::logger::Default().SetOutputEnabled(false);
    ws::ServerLimits l;
    l.header = l.body = l.idle = l.handshake = l.write = 60s;
    // Few connections: one that a failure left open would soon show as a 503.
    l.maxConnections = 8;
    svc = std::make_unique<ws::WebService>(
        std::initializer_list<ws::Option>{ws::WithName("FRAMING"), ws::WithPort(0), ws::WithLimits(l)});
    svc->AddRoute("GET", "/ping", [](ws::Context&) -> ws::RouteValue { return "pong"; });
    svc->AddRoute("POST", "/len", [this](ws::Context& c) -> ws::RouteValue {
      ++calls;
      return nlohmann::json(c.Body().size());
    });
    // The request a smuggler hides in a body: it must never be served.
    svc->AddRoute("GET", "/smuggled", [this](ws::Context&) -> ws::RouteValue {
      ++smuggled;
      return "smuggled";
    });
    // A status no response can carry: the answer fails after the handler.
    for (const char* path : {"/bad-status", "/bad-status-quick"}) {
      svc->Router().Handle("GET", path, [](ws::Context& c) { c.String(1000, "text/plain", "x"); });
    }
    svc->MarkQuick("GET", "/bad-status-quick");
    ASSERT_FALSE(ws::testing::WebServiceHooks::ListenInBackground(*svc));
    port = ws::testing::WebServiceHooks::BoundPort(*svc);
  }
  void TearDown() override {
    svc.reset();
    toolbelt::logger::Default().SetOutputEnabled(true);
  }

  std::string Ping() { return peer::Ping(port); }

  int port = 0;
  std::unique_ptr<ws::WebService> svc;
  std::atomic<int> calls{0}, smuggled{0};
};

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";

// The status code of the response `at` starts, whatever its version.
int StatusAt(const std::string& got, size_t at = 0) {
  if (got.compare(at, 7, "HTTP/1.") != 0 || got.size() < at + 12) return 0;
  return std::atoi(got.substr(at + 9, 3).c_str());
}

// Oversized header fields are refused where the header is read, on the
// network thread for a new connection and on the worker that has just
// answered for a follow-up request; the connection closes and the next
// client is served. Twice the connection cap of cases: a connection a
// failure kept open would turn the last pings into 503s.
TEST_F(Framing, OversizedHeaderFieldsAre431AndTheServiceGoesOn) {
  std::string many;
  for (int i = 0; i < 400; ++i) many += "X-Small-" + std::to_string(i) + ": some value\r\n";
  struct Case {
    const char* name;
    std::string fields;
    int want;
  } cases[] = {
      {"value of 65,534 bytes", "X-Big: " + std::string(65534, 'v') + "\r\n", 431},
      {"value of 1 MiB", "X-Big: " + std::string(1 << 20, 'v') + "\r\n", 431},
      {"name of 65,534 bytes", std::string(65534, 'n') + ": v\r\n", 431},
      {"name of 1 MiB", std::string(1 << 20, 'n') + ": v\r\n", 431},
      {"60 KiB field and many small ones", "X-Big: " + std::string(60 << 10, 'v') + "\r\n" + many, 431},
      {"40,000 bytes still pass", "X-Big: " + std::string(40000, 'v') + "\r\n", 200},
  };
  for (bool followUp : {false, true}) {
    for (const auto& c : cases) {
      std::string what = std::string(c.name) + (followUp ? " (follow-up request)" : "");
      RawClient cl(port);
      std::string req = "GET /ping HTTP/1.1\r\nHost: x\r\n" + c.fields + "Connection: close\r\n\r\n";
      ASSERT_TRUE(cl.Send(followUp ? kPing + req : req)) << what;
      bool closed = false;
      std::string got = cl.ReadUntilClosed(20s, &closed);
      EXPECT_TRUE(closed) << what;
      if (followUp) {
        ASSERT_TRUE(IsStatus(got, 200)) << what << ": " << got.substr(0, 200);
        got = got.substr(got.find("HTTP/1.1 ", 1));
      }
      EXPECT_TRUE(IsStatus(got, c.want)) << what << ": " << got.substr(0, 200);
      got = Ping();
      EXPECT_TRUE(IsStatus(got, 200)) << what << ": next ping: " << got.substr(0, 200);
    }
  }
}

// An answer that cannot be sent (a handler gave a status no response can
// carry) ends that connection alone, on a worker as on the network thread.
TEST_F(Framing, AnAnswerThatThrowsEndsItsConnectionOnly) {
  for (int i = 0; i < 10; ++i) {
    for (const char* path : {"/bad-status", "/bad-status-quick"}) {
      RawClient cl(port);
      cl.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
      bool closed = false;
      std::string got = cl.ReadUntilClosed(20s, &closed);
      EXPECT_TRUE(closed) << path;
      EXPECT_EQ(got, "") << path;
    }
  }
  EXPECT_TRUE(IsStatus(Ping(), 200));
}

// Bodies whose length the server and a proxy before it could read two
// ways. Each request carries a smuggled GET /smuggled after what one
// reading takes as its body; it is never served, and the call is sent to
// the handler only when its framing is sound.
TEST_F(Framing, AmbiguousBodyFramingIsRefusedAndNothingIsSmuggled) {
  const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunk = "3\r\nabc\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;  // the request's head up to its blank line
    std::string body;
    int want;
    int wantCalls;  // calls the handler sees
  } cases[] = {
      {"final coding not chunked, with a length",
       "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 19\r\n", hidden, 400, 0},
      {"chunked then identity", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n",
       chunk + hidden, 400, 0},
      {"identity alone", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n", chunk + hidden, 400, 0},
      {"chunked twice", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n", chunk + hidden,
       400, 0},
      {"chunked with a length after it",
       "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n", chunk + hidden, 400, 0},
      {"a length with chunked after it",
       "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n", chunk + hidden, 400, 0},
      {"two lines, chunked first", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
       chunk + hidden, 400, 0},
      {"two lines, chunked last", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       chunk + hidden, 501, 0},
      {"a coding with parameters", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked;x=1\r\n",
       chunk + hidden, 400, 0},
      {"empty coding", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n", chunk + hidden, 400, 0},
      {"chunked on HTTP/1.0", "POST /len HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", chunk + hidden, 400,
       0},
      {"two different lengths", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 19\r\n",
       "abc" + hidden, 400, 0},
      {"bare LF", "POST /len HTTP/1.1\nHost: x\nContent-Length: 3\n", "abc" + hidden, 400, 0},
      // Sound framings: the body read one way, the next request served.
      {"chunked, case aside", "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\n", chunk + kPing, 200, 1},
      {"a length", "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n", "abc" + kPing, 200, 1},
  };
  for (const auto& c : cases) {
    int before = calls;
    RawClient cl(port);
    std::string blank = c.head.find("\r\n") == std::string::npos ? "\n" : "\r\n";
    ASSERT_TRUE(cl.Send(c.head + blank + c.body)) << c.name;
    std::string got;
    if (c.want == 200) {
      // Both answers, then an idle keep-alive connection.
      got = cl.ReadUntilContains("pong", 20s);
      EXPECT_NE(got.find(R"("result":3})"), std::string::npos) << c.name << ": " << got;
      EXPECT_NE(got.find("pong"), std::string::npos) << c.name << ": " << got;
    } else {
      bool closed = false;
      got = cl.ReadUntilClosed(20s, &closed);
      EXPECT_TRUE(closed) << c.name;
      EXPECT_EQ(got.find("HTTP/1.", 1), std::string::npos) << c.name << ": one answer only: " << got;
    }
    EXPECT_EQ(StatusAt(got), c.want) << c.name << ": " << got;
    EXPECT_EQ(calls - before, c.wantCalls) << c.name;
    EXPECT_EQ(got.find("smuggled"), std::string::npos) << c.name << ": " << got;
  }
  EXPECT_EQ(smuggled, 0);
  EXPECT_TRUE(IsStatus(Ping(), 200));
}

// The worker that has answered reads the next request itself when it is
// there at once: the same framings are refused on that road too.
TEST_F(Framing, AmbiguousFramingIsRefusedOnAFollowUpRequest) {
  const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string heads[] = {
      "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 19\r\n\r\n",
      "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
  };
  for (const auto& head : heads) {
    RawClient cl(port);
    ASSERT_TRUE(cl.Send(kPing + head + hidden));
    bool closed = false;
    std::string got = cl.ReadUntilClosed(20s, &closed);
    EXPECT_TRUE(closed) << head;
    ASSERT_TRUE(IsStatus(got, 200)) << head << got;
    size_t second = got.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << head << got;
    EXPECT_TRUE(IsStatus(got.substr(second), 400)) << head << got;
    EXPECT_EQ(got.find("HTTP/1.1 ", second + 1), std::string::npos) << head << got;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(smuggled, 0);
}

}  // namespace
