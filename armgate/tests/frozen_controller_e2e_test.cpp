// A controller that stops answering, its connections open, while subscribed
// WebSocket clients leave: the service node in this process with short
// deadlines, the controller stand-in frozen, python3-websockets and curl as
// the clients. A newcomer's call is answered within its wait for the socket
// and its own deadline, the heartbeat's drop of the link completes while the
// controller is still frozen, and once it answers again so does the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "armgate/nodes/armgate/armgate.h"
#include "armgate/nodes/armgate/sub_link.h"
#include "selvane/common/common.h"
#include "selvane/controller_sub/controller_sub.h"
#include "selvane/web_service/testing.h"
#include "selvane/web_service/tests/peer_util.h"
#include "tools/fake_controller/fake_controller.h"
#include "tools/fake_controller/testutil/child_process.h"
#include "toolbelt/logger/log_capture.h"
#include "toolbelt/logger/logger.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fake_controller::ChildProcess;
using fake_controller::FakeController;
using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

constexpr auto kDeadline = 1000ms;  // the request socket's receive deadline here
constexpr auto kHeartbeat = 1500ms;
constexpr int kClients = 6, kTopics = 4;
const char* const kDropped = "已断开控制器连接";

template <class F>
bool Within(std::chrono::milliseconds limit, F cond) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (cond()) return true;
  }
  return cond();
}

class FrozenController : public ::testing::Test {
 protected:
  void SetUp() override {
    using selvane::common::ConstValue;
    selvane::common::NetConfig["ARMGATE_PORT"] = ConstValue::Int(0);
    selvane::common::NetConfig["REQ_GRPC_RECV_TIMEOUT"] = ConstValue::Int(kDeadline.count());
    selvane::common::NetConfig["REQ_GRPC_SEND_TIMEOUT"] = ConstValue::Int(kDeadline.count());
    selvane::common::NetConfig["SUB_GRPC_RECV_TIMEOUT"] = ConstValue::Int(300);
    host = fake_controller::UniqueLoopbackHost();
    // Publishes the added topics by itself, which feeds the heartbeat until
    // it is frozen.
    fc = std::make_unique<FakeController>(FakeController::Options{host, 5600, 5601, true});
    ASSERT_FALSE(fc->Start());
    armgate::LinkFactory links = armgate::DefaultLinks();
    links.newSub = [](const rpc_reqs::Context& ctx, const std::string& ip, std::shared_ptr<armgate::SubLink>* out) {
      controller_sub::SubSettings s = controller_sub::DefaultSubSettings();
      s.heartbeatPeriod = kHeartbeat;
      std::shared_ptr<controller_sub::ControllerSub> sub;
      if (auto err = controller_sub::NewControllerSub(ctx, ip, &sub, s)) return err;
      *out = armgate::NewSubLink(sub);
      return toolbelt::Error();
    };
    node = armgate::Armgate::New(host, 0, links);
    ASSERT_FALSE(ServiceHooks::ListenInBackground(node->Service()));
    port = ServiceHooks::BoundPort(node->Service());
  }
  void TearDown() override {
    if (fc) fc->Resume();
    node.reset();
  }

  // Python with stdout unbuffered; `body` runs inside `async def main()`.
  std::unique_ptr<ChildProcess> Py(const std::string& body) {
    std::string script = "import asyncio, json, os, websockets\nURL = 'ws://127.0.0.1:" + std::to_string(port) +
                         "/ws'\nasync def main():\n" + body + "asyncio.run(main())\n";
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", "-u", "-c", script});
  }
  std::string Call() {
    return peer::Run("curl -s --max-time 30 -X POST --data-binary '{}' http://127.0.0.1:" + std::to_string(port) +
                     "/rpc/controller/getVersion")
        .out;
  }

  std::string host;
  int port = 0;
  std::unique_ptr<FakeController> fc;
  std::unique_ptr<armgate::Armgate> node;
};

TEST_F(FrozenController, ClientsLeavingDoNotHoldTheSocketAndTheLinkDropCompletes) {
  // The clients subscribe, then leave together once the file `go` exists.
  std::string go = (std::filesystem::temp_directory_path() / ("frozen_go_" + host)).string();
  std::filesystem::remove(go);
  auto clients = Py("        ws = [await websockets.connect(URL, max_queue=None) for _ in range(" +
                    std::to_string(kClients) +
                    ")]\n"
                    "        for c, w in enumerate(ws):\n"
                    "            for k in range(" +
                    std::to_string(kTopics) +
                    "):\n"
                    "                await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': 1000 + 10 * c + k,"
                    " 'subscribeFrequency': 200, 'subPaths': ['/publish/controller/SpeedRatio']}}))\n"
                    "        print('subscribed')\n"
                    "        while not os.path.exists('" +
                    go +
                    "'):\n"
                    "            await asyncio.sleep(0.02)\n"
                    "        await asyncio.gather(*[w.close() for w in ws])\n"
                    "        print('closed')\n");
  ASSERT_TRUE(clients->WaitFor("subscribed", 30s));
  ASSERT_TRUE(Within(30s, [&] { return fc->RequestsFor("/rpc/publish/addTopic").size() == kClients * kTopics; }));

  toolbelt::logger::LogCapture log;
  fc->ClearRequests();
  fc->Freeze();
  auto frozen = Clock::now();
  std::ofstream(go) << "go";
  ASSERT_TRUE(clients->WaitFor("closed", 10s));
  std::filesystem::remove(go);

  // A newcomer among the deletes: answered with the time-out within its wait
  // for the socket and its own deadline.
  auto sent = Clock::now();
  std::string out = Call();
  auto took = Clock::now() - sent;
  EXPECT_EQ(out.rfind(R"({"statusCode":1001,"param":{"result":"Timed out"}})", 0), 0u) << out;
  EXPECT_LT(took, 2 * kDeadline + 1500ms);

  // Nothing comes on the link any more: the heartbeat drops it at its first
  // tick after a whole silent period, and the drop completes while frozen.
  EXPECT_TRUE(Within(2 * kHeartbeat + 2 * kDeadline + 3s, [&] { return log.Has(kDropped); })) << log.Text();
  EXPECT_TRUE(log.Has("心跳检测失败")) << log.Text();
  auto dropAt = Clock::now() - frozen;

  fc->Resume();
  // What the frozen controller took in, answered now: two calls at most,
  // however many deletes were waiting.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(fc->RequestCount(), 2u) << "link drop after " << std::chrono::duration<double>(dropAt).count() << " s";
  EXPECT_TRUE(log.Has("不再发送已离开客户端的订阅删除")) << log.Text();

  // Back: a call succeeds at once and a new subscription gets its push.
  sent = Clock::now();
  out = Call();
  EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
  EXPECT_LT(Clock::now() - sent, 2s);
  auto next = Py(
      "        async with websockets.connect(URL) as w:\n"
      "            await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': 77, 'subscribeFrequency': 200,"
      " 'subPaths': ['/publish/controller/SpeedRatio']}}))\n"
      "            print(await asyncio.wait_for(w.recv(), 10))\n");
  auto push = next->ReadLine(15s);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->rfind(R"({"topicHash":77,"path":"/publish/controller/SpeedRatio")", 0), 0u) << *push;
}

}  // namespace
