// The built armgate program against the controller stand-in.
#include "armgate/tests/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using fake_controller::Fault;
using fake_controller::FaultKind;

// Pins the whole reply by exact comparison, after replacing the one field that changes.
TEST_F(WithController, RpcSuccessAnswersTheWholeReplyMap) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  std::string out = Post("/rpc/controller/getVersion", "{}");
  // The time stamp differs from call to call.
  std::string masked = out;
  size_t ts = masked.find("\"time_stamp\":\"");
  ASSERT_NE(ts, std::string::npos) << out;
  // 14 is the length of "time_stamp":" with its quotes and colon, so b is the first digit and e
  // the closing quote. A stamp of 1712 has e - b = 4 and becomes T.
  size_t b = ts + 14, e = masked.find('"', b);
  ASSERT_NE(e, std::string::npos);
  // Needed beside the digit check, which an empty stamp would pass: find_first_not_of finds
  // nothing in an empty string.
  EXPECT_GT(e, b);
  EXPECT_EQ(masked.substr(b, e - b).find_first_not_of("0123456789"), std::string::npos) << out;
  masked.replace(b, e - b, "T");
  EXPECT_EQ(masked,
            R"({"statusCode":1000,"param":{"result":{"data":{"data":""},"error_code":{"data":"0"},)"
            R"("header":{"error_code":"0","package_left":0,"time_stamp":"T"},"property":{"authority":"TP"}}}})");
  // The controller's own error code is not judged.
  fc->AddFault(Hash("/rpc/controller/getSpeedRatio"), Fault{.kind = FaultKind::AlarmCode, .code = 77});
  // The alarm still counts as a successful call: statusCode stays 1000 and the 77 travels in the
  // header as a string.
  out = Post("/rpc/controller/getSpeedRatio", "{}");
  EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
  EXPECT_NE(out.find(R"("error_code":"77")"), std::string::npos) << out;
}

// A body that is empty, not an object or not JSON at all does not fail the call; the controller
// still gets a request.
TEST_F(WithController, LenientBodiesAndCleanedPaths) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  for (const char* body : {"", "null", "[1,2]", "\"x\"", "not json", "{\"data\":{\"data\":0.25}} trailing"}) {
    std::string out = Post("/rpc/controller/setSpeedRatio", body);
    EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << body << " -> " << out;
  }
  auto reqs = fc->RequestsFor("/rpc/controller/setSpeedRatio");
  // One request for each body shows that none was answered without asking the controller. It also
  // guards the indexes 0 and 5 below.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_NE(reqs[0].message->ShortDebugString().find("data {\n"), 0u);
  // The last body is a valid object followed by other text: the object's value must arrive
  // although the rest is not JSON.
  EXPECT_NE(reqs[5].message->ShortDebugString().find("data: 0.25"), std::string::npos)
      << reqs[5].message->ShortDebugString();
  // Sent without client-side normalisation.
  std::string out = Post("/rpc/controller/./x/../getVersion/", "{}", "--path-as-is");
  EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
  // The "." goes, "x/.." cancels out and the trailing slash is dropped, which leaves the
  // registered path. curl is not told to follow redirects, so the 1000 above came from the first
  // answer.
  EXPECT_EQ(fc->RequestsFor("/rpc/controller/getVersion").size(), 1u);
}

// The rows fail at different stages: finding the path, checking the reply's hash, checking its
// length, and filling the request message from JSON. The client gets the bare cause, while the log
// keeps the chain of wrapping texts.
TEST_F(WithController, FailureRowsAnswerTheInnermostText) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  EXPECT_EQ(Post("/rpc/no/such/call", "{}"), failure("RPC路径未找到: /rpc/no/such/call"));
  uint32_t h = Hash("/rpc/controller/getVersion");
  fc->AddFault(h, Fault{.kind = FaultKind::WrongHash, .hash = 0x1234});
  char want[128];
  std::snprintf(want, sizeof want, "响应hash不匹配: got 0x1234, expected 0x%X", h);
  EXPECT_EQ(Post("/rpc/controller/getVersion", "{}"), failure(want));
  fc->AddFault(h, Fault{.kind = FaultKind::ShortFrame});
  EXPECT_EQ(Post("/rpc/controller/getVersion", "{}"), failure("响应数据太短"));
  // A value that does not fit the request message.
  std::string out = Post("/rpc/register/getR", R"({"data":{"data":1.5}})");
  // 1.5 is refused for an int32 field, not cut to 1.
  EXPECT_EQ(out, failure("invalid value for int32 field MessageType.Int32.data: 1.5"));
  std::string err = proc->Stderr();
  EXPECT_NE(err.find("RPC调用失败: RPC调用失败: /rpc/no/such/call: RPC路径未找到: /rpc/no/such/call"), std::string::npos)
      << err;
}

// armgate starts while nothing listens at the controller's address; StartArmgate still returns,
// since it waits just for /ping. The later call must work in the same process, with no restart.
TEST_F(WithController, ControllerDownAtStartIsConnectedOnDemand) {
  StartArmgate();
  std::string out = Post("/rpc/controller/getVersion", "{}");
  EXPECT_EQ(out.rfind(R"({"statusCode":1001,"param":{"result":")", 0), 0u) << out;
  EXPECT_EQ(out.find("RPC调用失败"), std::string::npos) << out;  // innermost only
  // A plain GET carries no WebSocket upgrade headers and is refused with an empty body; [0] is the
  // body size.
  EXPECT_EQ(peer::Run("curl -s -w '%{http_code} [%{size_download}]' " + Url("/ws")).out, "400 [0]");
  ASSERT_FALSE(fc->Start());
  out = Post("/rpc/controller/getVersion", "{}");
  EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
}

// Stopping waits for a call in progress, but for a limited time. The 1.5 s call fits within that
// limit and the 12 s call does not; the exit status is 0 both times.
TEST_F(WithController, StopSignalDuringALongCall) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  struct Case {
    std::chrono::milliseconds delay;
    bool finishes;
  } cases[] = {{1500ms, true}, {12000ms, false}};
  for (const auto& c : cases) {
    if (!proc) StartArmgate();
    // Without this the wait below would be met by the previous round's request, and the signal
    // could come before the new call is under way.
    fc->ClearRequests();
    fc->AddFault(Hash("/rpc/controller/getVersion"), Fault{.kind = FaultKind::Delay, .delay = c.delay});
    auto call = std::async(std::launch::async, [&] { return Post("/rpc/controller/getVersion", "{}"); });
    // The signal must find the call already at the controller, otherwise there would be nothing to
    // wait for.
    ASSERT_TRUE(fc->WaitForRequests(1, 30s));
    auto t0 = std::chrono::steady_clock::now();
    proc->Signal(SIGTERM);
    EXPECT_EQ(proc->Wait(30s), 0);
    auto took = std::chrono::steady_clock::now() - t0;
    std::string err = proc->Stderr();
    if (c.finishes) {
      // It waited for the call, and not for the 5 s deadline.
      EXPECT_EQ(call.get().rfind(R"({"statusCode":1000,)", 0), 0u);
      EXPECT_NE(err.find("服务(ARMGATE)已停止"), std::string::npos) << err;
    } else {
      // The 5 s deadline, well before the 12 s call ends.
      EXPECT_GE(took, 4500ms);
      EXPECT_LT(took, 10s);
      EXPECT_NE(err.find("停止服务失败: context deadline exceeded"), std::string::npos) << err;
      // Waits for curl to end; what a cut-off call answers is left open.
      call.get();
    }
    proc.reset();
    fc->ClearFaults();
  }
}

// Indented by eight spaces because it is pasted into the body of an "async with" that stands four
// spaces deep in the script's main().
const char* kSubscribe =
    "        await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': 4242, 'subscribeFrequency': 200,"
    " 'subPaths': ['/publish/controller/RobotStatus']}}))\n";

// The client never asks for its topic to be deleted: the broken message ends the connection, and
// that must delete it. "closed True" means that websockets received no close frame. A time-out or
// a received message would give other output and fail the comparison.
TEST_F(WithController, WebSocketMessageThatIsNotJsonEndsTheConnectionAndItsTopics) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  auto r = Py(std::string("    async with websockets.connect(URL) as w:\n") + kSubscribe +
              "        await asyncio.sleep(0.3)\n"
              "        await w.send('this is not json')\n"
              "        try:\n"
              "            await asyncio.wait_for(w.recv(), 30)\n"
              "        except websockets.ConnectionClosed as e:\n"
              "            print('closed', e.rcvd is None)\n");
  EXPECT_EQ(r.out, "closed True\n");
  ASSERT_EQ(fc->RequestsFor("/rpc/publish/addTopic").size(), 1u);
  EXPECT_TRUE(WaitFor("/rpc/publish/deleteTopic", 1));
  // Logged when the connection ends, a moment after its topics are deleted.
  bool logged = false;
  // Polled, since the client has already gone and nothing else tells when the line is written.
  for (auto until = std::chrono::steady_clock::now() + 30s; !logged && std::chrono::steady_clock::now() < until;) {
    logged = proc->Stderr().find("GET /ws (127.0.0.1) ") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(logged);
}

// Leaving the "async with" block closes the connection in the regular way, hence close code 1000.
// Before that, a topicHash of 0 is refused with an error that repeats the param, and the
// connection stays open.
TEST_F(WithController, WebSocketCloseFrameDeletesTheTopics) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  auto r = Py(std::string("    async with websockets.connect(URL) as w:\n") + kSubscribe +
              "        await asyncio.sleep(0.3)\n"
              "        await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': 0}}))\n"
              "        print(await w.recv(), end='')\n"
              "    print(w.close_code)\n");
  // The script prints the reply with end='', so the line break before 1000 is part of the message
  // itself.
  EXPECT_NE(r.out.find("\"param\":{\"topicHash\":0}}\n1000\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("{\"error\":\"", 0), 0u) << r.out;
  EXPECT_TRUE(WaitFor("/rpc/publish/deleteTopic", 1));
  EXPECT_NE(proc->Stderr().find("ws关闭"), std::string::npos);
}

// Combines both kinds of work at shutdown: a call that is still running and a client that stays
// connected. The call must get its normal answer, the topic must be deleted at the controller and
// the client must see its connection closed.
TEST_F(WithController, StopSignalDeletesEverySubscriptionWhileACallRuns) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  // A client that stays subscribed until the service stops.
  auto client = std::async(std::launch::async, [&] {
    return Py(std::string("    async with websockets.connect(URL) as w:\n") + kSubscribe +
              "        try:\n"
              "            while True:\n"
              "                await asyncio.wait_for(w.recv(), 20)\n"
              "        except websockets.ConnectionClosed:\n"
              "            print('closed')\n");
  });
  ASSERT_TRUE(WaitFor("/rpc/publish/addTopic", 1));
  fc->AddFault(Hash("/rpc/controller/getVersion"), Fault{.kind = FaultKind::Delay, .delay = 1500ms});
  auto call = std::async(std::launch::async, [&] { return Post("/rpc/controller/getVersion", "{}"); });
  // Both the subscription and the call have reached the controller by now, so the signal meets the
  // two of them in progress.
  ASSERT_TRUE(WaitFor("/rpc/controller/getVersion", 1));
  auto t0 = std::chrono::steady_clock::now();
  proc->Signal(SIGTERM);
  EXPECT_EQ(proc->Wait(30s), 0);
  // The call's 1.5 s and the deletes, well within the 5 s deadline plus a few.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(WaitFor("/rpc/publish/deleteTopic", 1));
  EXPECT_EQ(call.get().rfind(R"({"statusCode":1000,)", 0), 0u);
  EXPECT_EQ(client.get().out, "closed\n");
  // The process has already ended; without it TearDown has nothing left to signal.
  proc.reset();
}

}  // namespace
