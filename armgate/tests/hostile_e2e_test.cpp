// The built program under hostile and careless clients: deep JSON on both
// roads, a request header that never ends, descriptors running out, and a
// stop signal with subscriptions while the controller is gone.
#include "armgate/tests/raw_util.h"
#include "armgate/tests/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using Clock = std::chrono::steady_clock;
using peer::IsStatus;
using peer::RawClient;

TEST_F(WithController, DeepJsonIsHandledLikeTextThatDoesNotParseOnBothRoads) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  const std::string deepArray(100000, '[');
  std::string deepObject;
  for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
  // HTTP: the body counts as no parameters, as a body that is not JSON does.
  for (const std::string& body : {deepArray, deepObject, std::string("not json")}) {
    std::string out = Post("/rpc/controller/setSpeedRatio", body);
    EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
  }
  EXPECT_EQ(fc->RequestsFor("/rpc/controller/setSpeedRatio").size(), 3u);
  // WebSocket: the read ends and the connection closes without a close
  // frame, as for a message that is not JSON.
  auto r = Py(
      "    for text in ['[' * 100000, '{\"a\":' * 100000, 'not json']:\n"
      "        async with websockets.connect(URL) as w:\n"
      "            await w.send(text)\n"
      "            try:\n"
      "                await w.recv()\n"
      "            except websockets.ConnectionClosed as e:\n"
      "                print('closed', e.rcvd is None)\n");
  EXPECT_EQ(r.out, "closed True\nclosed True\nclosed True\n");
  EXPECT_TRUE(IsStatus(Ping(port), 200));
  EXPECT_EQ(proc->Wait(0ms), e2e::Proc::kRunning);
}

TEST_F(WithController, UnfinishedHeaderIsClosedAtItsDeadline) {
  ASSERT_FALSE(fc->Start());
  // Short, but not so short that a loaded machine misses it for the /ping
  // below, whose header comes whole at once.
  extraEnv["WEB_SERVICE_HEADER_TIMEOUT_MS"] = "2000";
  StartArmgate();
  RawClient c(port);
  ASSERT_TRUE(c.Send("GET /ping HTTP/1.1\r\nHost: x\r\n"));
  auto start = Clock::now();
  bool closed = false;
  EXPECT_EQ(c.ReadUntilClosed(20s, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, 10s);  // the 2 s deadline, not the default 15 s
  EXPECT_TRUE(IsStatus(Ping(port), 200));
}

TEST_F(WithController, DescriptorExhaustionRefusesNewClientsAndRecovers) {
#ifdef ARMGATE_TEST_ASAN
  // The sanitizers test memory through a pipe of their own (the vptr check
  // of UndefinedBehaviorSanitizer among them): with every descriptor taken
  // that fails, and they report sound objects as bad and end the program.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  ASSERT_FALSE(fc->Start());
  nofile = 128;  // room for 64 connections
  StartArmgate();
  // Connections are taken in the order they were made: the ping comes after
  // the 150 and finds every descriptor taken.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 150; ++i) held.push_back(std::make_unique<RawClient>(port));
  std::string refused = Ping(port);
  EXPECT_TRUE(refused.empty() || IsStatus(refused, 503)) << refused;
  EXPECT_FALSE(IsStatus(refused, 200));
  held.clear();  // load falls
  std::string got;
  for (auto until = Clock::now() + 30s; !IsStatus(got, 200) && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    got = Ping(port);
  }
  EXPECT_TRUE(IsStatus(got, 200)) << got << proc->Stderr();
  EXPECT_EQ(proc->Wait(0ms), e2e::Proc::kRunning);
}

TEST_F(WithController, StopSignalWithSubscriptionsAndTheControllerGoneEndsInSeconds) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
  std::string script =
      "import asyncio, json, websockets\n"
      "async def main():\n"
      "    async with websockets.connect('" + url + "') as w:\n"
      "        for i in range(1, 13):\n"
      "            await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': i, 'subscribeFrequency': 100,"
      " 'subPaths': ['/publish/controller/RobotStatus']}}))\n"
      "        await asyncio.sleep(60)\n"
      "asyncio.run(main())\n";
  std::string file = tmp.path() + "/subs.py";
  std::ofstream(file, std::ios::trunc) << script;
  fake_controller::ChildProcess client({"/usr/bin/python3", file});
  ASSERT_TRUE(WaitFor("/rpc/publish/addTopic", 12)) << proc->Stderr();
  fc->Stop();  // the controller is gone: every delete would wait out its deadline
  auto start = Clock::now();
  proc->Signal(SIGTERM);
  EXPECT_EQ(proc->Wait(30s), 0) << proc->Stderr();
  EXPECT_LT(Clock::now() - start, 10s);
  std::string err = proc->Stderr();
  EXPECT_NE(err.find("服务(ARMGATE)已停止"), std::string::npos) << err;
}

}  // namespace
