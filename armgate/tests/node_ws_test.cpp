// The /ws route over a real connection with python3-websockets as the client;
// the subscription side is a recording stand-in.
#include <gtest/gtest.h>

#include <thread>

#include "selvane/web_service/tests/peer_util.h"
#include "armgate/tests/fakes.h"
#include "selvane/common/common.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace {

// Runs the node on a real port and talks to it from a Python script in another process. Each
// connection leaves an id in sub->added when it is accepted and in sub->closed when the route is
// done with it. The script can end before the route has noticed, so a test calls WaitClosed before
// it reads these records. The route fills them from the server's side while the test runs, which
// is why they are read under sub->mu.
class NodeWs : public ::testing::Test {
 protected:
  void SetUp() override {
    toolbelt::logger::Default().SetOutputEnabled(false);
    // Port 0 from the table: any free port.
    selvane::common::NetConfig["ARMGATE_PORT"] = selvane::common::ConstValue::Int(0);
    // The flag of 0 sends New to the table, and the 0 found there leaves the choice to the system.
    // Py therefore asks for the bound port.
    node = armgate::Armgate::New("", 0, armgate_test::Links(req, sub));
    ASSERT_FALSE(ServiceHooks::ListenInBackground(node->Service()));
  }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  // The body is placed inside an async function where URL is defined, so its lines start with four
  // spaces. The script carries the test's name, which keeps the tests apart.
  peer::Result Py(const std::string& body) {
    std::string url = "ws://127.0.0.1:" + std::to_string(ServiceHooks::BoundPort(node->Service())) + "/ws";
    return peer::RunWebSocketScript(
        ::testing::TempDir(),
        std::string("nodews_") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), url, body);
  }

  // Waits until the route has called ProcessClose n times (generously).
  bool WaitClosed(size_t n) {
    // n is the total since the fixture was built, not the number of new closes. False means that
    // 30 seconds passed without reaching it.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
      {
        // Held only for the check and released before the sleep, so the route can add its entry in
        // between.
        std::lock_guard lk(sub->mu);
        if (sub->closed.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<armgate_test::FakeReq> req = std::make_shared<armgate_test::FakeReq>();
  std::shared_ptr<armgate_test::FakeSub> sub = std::make_shared<armgate_test::FakeSub>();
  std::unique_ptr<armgate::Armgate> node;
};

// One record lives as long as the connection, and each message overwrites just the fields it
// names; "CMD" matches cmd as well. A new param replaces the old one whole, so topicHash is gone
// once x arrives. "both" answers with the error first and the data second. After null the record
// still holds "both" with x, and the script reads only the first of its answers.
TEST_F(NodeWs, CommandRecordIsStickyAndAnswersFollowTheRules) {
  auto r = Py(
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send('{\"cmd\":\"fail\",\"param\":{\"topicHash\":5}}')\n"
      "        print(await w.recv(), end='')\n"
      "        await w.send('{\"param\":{\"x\":1.5}}')\n"   // cmd kept from the first message
      "        print(await w.recv(), end='')\n"
      "        await w.send('{\"CMD\":\"ok\"}')\n"          // succeeds, no answer
      "        await w.send('{\"cmd\":\"both\"}')\n"        // param kept
      "        print(await w.recv(), end='')\n"
      "        print(await w.recv(), end='')\n"
      "        await w.send('null')\n"                      // the record as it stands
      "        print(await w.recv(), end='')\n");
  EXPECT_EQ(r.out,
            "{\"error\":\"参数校验失败: topicHash必须大于0\",\"param\":{\"topicHash\":5}}\n"
            "{\"error\":\"参数校验失败: topicHash必须大于0\",\"param\":{\"x\":1.5}}\n"
            "{\"error\":\"参数校验失败: topicHash必须大于0\",\"param\":{\"x\":1.5}}\n"
            "{\"z\":1,\"a\":2}\n"
            "{\"error\":\"参数校验失败: topicHash必须大于0\",\"param\":{\"x\":1.5}}\n");
  ASSERT_TRUE(WaitClosed(1));
  std::lock_guard lk(sub->mu);
  // Five messages, five requests: "ok" and null count too, although the first gets no answer and
  // the second names no command.
  ASSERT_EQ(sub->requests.size(), 5u);
  EXPECT_EQ(sub->requests[1].first, "fail");
  EXPECT_EQ(sub->requests[2].first, "ok");
  EXPECT_EQ(sub->requests[2].second.dump(), R"({"x":1.5})");
  ASSERT_EQ(sub->added.size(), 1u);
  EXPECT_EQ(sub->added[0].size(), 36u);
  EXPECT_EQ(sub->closed, sub->added);
}

// The first two cases end on a message the route cannot take, the third by a close handshake and
// the fourth by a connection cut without one. In the first, rcvd is None shows that the server
// sent no close frame.
TEST_F(NodeWs, EveryWayOutClosesTheClient) {
  struct Case {
    const char* name;
    const char* body;
    const char* want;
  } cases[] = {
      {"not json",
       "    async with websockets.connect(URL) as w:\n"
       "        await w.send('hello')\n"
       "        try:\n"
       "            await w.recv()\n"
       "        except websockets.ConnectionClosed as e:\n"
       "            print('closed', e.rcvd is None)\n",
       "closed True\n"},
      {"does not fit the record",
       "    async with websockets.connect(URL) as w:\n"
       "        await w.send('{\"cmd\": 5}')\n"
       "        try:\n"
       "            await w.recv()\n"
       "        except websockets.ConnectionClosed as e:\n"
       "            print('closed')\n",
       "closed\n"},
      {"close frame",
       "    w = await websockets.connect(URL)\n"
       "    await w.close(code=1000)\n"
       "    print(w.close_code)\n",
       "1000\n"},
      {"dropped",
       "    w = await websockets.connect(URL)\n"
       "    w.transport.abort()\n"
       "    print('gone')\n",
       "gone\n"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Py(c.body).out, c.want) << c.name;
    ++n;
    // The cases share one sub, so the expected total grows by one each time. Waiting here also
    // keeps the closes in the order of the connections, which the comparison with added below
    // relies on.
    EXPECT_TRUE(WaitClosed(n)) << c.name;
  }
  std::lock_guard lk(sub->mu);
  EXPECT_EQ(sub->closed, sub->added);
  // The two bad messages are dropped before they become requests, and the other two clients send
  // none.
  EXPECT_TRUE(sub->requests.empty());
}

}  // namespace
