// Answers are sent by the thread that made them, and a worker may read a
// connection's next request itself: every shape a request can take on one
// kept-alive connection is still answered in order, an answer larger than
// the socket takes at once still arrives whole, and the idle deadline still
// closes the connection after an answer sent that way.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "selvane/web_service/tests/raw_client.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace ws = selvane::web_service;
using namespace std::chrono_literals;
using peer::RawClient;

namespace {

class AnswerRoad : public ::testing::Test {
 protected:
  void SetUp() override { toolbelt::logger::Default().SetOutputEnabled(false); }
  void TearDown() override {
    svc.reset();
    toolbelt::logger::Default().SetOutputEnabled(true);
  }

  void Serve(std::chrono::milliseconds deadlines) {
    ws::ServerLimits l;
    l.header = l.body = l.idle = l.write = deadlines;
    svc = std::make_unique<ws::WebService>(
        std::initializer_list<ws::Option>{ws::WithName("ROAD"), ws::WithPort(0), ws::WithLimits(l)});
    // On a worker: the length of the body. Quick: on the network thread.
    svc->AddRoute("POST", "/len", [](ws::Context& c) -> ws::RouteValue { return nlohmann::json(c.Body().size()); });
    svc->AddRoute("GET", "/quick", [](ws::Context&) -> ws::RouteValue { return nlohmann::json(-1); });
    svc->MarkQuick("GET", "/quick");
    svc->AddRoute("HEAD", "/head", [](ws::Context&) -> ws::RouteValue { return nlohmann::json(-2); });
    svc->Router().GET("/big", [](ws::Context& c) { c.String(200, "text/plain", std::string(kBig, 'x')); });
    ASSERT_FALSE(ServiceHooks::ListenInBackground(*svc));
    port = ServiceHooks::BoundPort(*svc);
  }

  // The results of the envelopes read so far, in order.
  static std::vector<std::string> Results(const std::string& wire) {
    std::vector<std::string> out;
    std::regex re("\"result\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(wire.begin(), wire.end(), re); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }

  static std::string Post(size_t n) {
    return "POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'b');
  }

  static constexpr size_t kBig = 16u << 20;
  int port = 0;
  std::unique_ptr<ws::WebService> svc;
};

TEST_F(AnswerRoad, EveryShapeOfRequestOnOneConnectionIsAnsweredInOrder) {
  Serve(60s);
  RawClient c(port);
  ASSERT_TRUE(c.Connected());
  std::string wire;
  auto expect = [&](const std::string& last) {
    wire += c.ReadUntilContains("\"result\":" + last + "}}", 30s);
    return Results(wire);
  };
  // One after another, each sent as soon as the last answer is in.
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(c.Send(Post(static_cast<size_t>(i))));
    ASSERT_EQ(expect(std::to_string(i)).size(), static_cast<size_t>(i)) << wire;
  }
  wire.clear();
  // Two requests in one packet; a quick route between worker ones.
  ASSERT_TRUE(c.Send(Post(21) + "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n" + Post(22)));
  EXPECT_EQ(expect("22"), (std::vector<std::string>{"21", "-1", "22"}));
  wire.clear();
  // A head in two parts, then a body that comes after its head.
  ASSERT_TRUE(c.Send("POST /len HTTP/1.1\r\nHo"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.Send("st: x\r\nContent-Length: 23\r\n\r\n"));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.Send(std::string(23, 'b')));
  EXPECT_EQ(expect("23"), (std::vector<std::string>{"23"}));
  wire.clear();
  // A chunked body, and one behind Expect: 100-continue.
  ASSERT_TRUE(c.Send("POST /len HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nbbbbb\r\n13\r\n" +
                     std::string(19, 'b') + "\r\n0\r\n\r\n"));
  EXPECT_EQ(expect("24"), (std::vector<std::string>{"24"}));
  wire.clear();
  ASSERT_TRUE(c.Send("POST /len HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 25\r\n\r\n"));
  std::string cont = c.ReadUntilContains("100 Continue\r\n\r\n", 30s);
  ASSERT_NE(cont.find("HTTP/1.1 100 Continue"), std::string::npos) << cont;
  ASSERT_TRUE(c.Send(std::string(25, 'b')));
  EXPECT_EQ(expect("25"), (std::vector<std::string>{"25"}));
  // A head-only answer (from a worker), then one more to show the connection still in step.
  ASSERT_TRUE(c.Send("HEAD /head HTTP/1.1\r\nHost: x\r\n\r\n" + Post(26)));
  wire = c.ReadUntilContains("\"result\":26}}", 30s);
  EXPECT_EQ(wire.rfind("HTTP/1.1 200 OK", 0), 0u) << wire;
  EXPECT_EQ(Results(wire), (std::vector<std::string>{"26"})) << wire;
}

TEST_F(AnswerRoad, AnAnswerLargerThanTheSocketTakesArrivesWholeAndTheConnectionGoesOn) {
  Serve(60s);
  RawClient c(port);
  ASSERT_TRUE(c.Connected());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Not read at first: the rest waits for the socket.
    std::this_thread::sleep_for(200ms);
    std::string head = c.ReadUntilContains("\r\n\r\n", 30s);
    size_t end = head.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << head.substr(0, 200);
    ASSERT_NE(head.find("Content-Length: " + std::to_string(kBig)), std::string::npos) << head.substr(0, end);
    size_t body = head.size() - end - 4;
    while (body < kBig) {
      std::string more = c.ReadSome(30s);
      ASSERT_FALSE(more.empty()) << "after " << body << " bytes";
      ASSERT_EQ(more.find_first_not_of('x'), std::string::npos);
      body += more.size();
    }
    EXPECT_EQ(body, kBig);
  }
  ASSERT_TRUE(c.Send(Post(7)));
  EXPECT_EQ(Results(c.ReadUntilContains("\"result\":7}}", 30s)), (std::vector<std::string>{"7"}));
}

TEST_F(AnswerRoad, TheIdleDeadlineClosesTheConnectionAfterAWorkersAnswer) {
  Serve(400ms);
  RawClient c(port);
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Send(Post(3)));
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  std::string wire = c.ReadUntilClosed(30s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Results(wire), (std::vector<std::string>{"3"})) << wire;
  // 400 ms here against 60 s by default: a close well within 10 s is the deadline at work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
