// The subscription side end to end: the service node's /ws route with this
// package's client, the controller stand-in behind it, and python3-websockets
// as the WebSocket client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "selvane/controller_sub/controller_sub.h"
#include "selvane/controller_sub/testing.h"
#include "tools/fake_controller/fake_controller.h"
#include "selvane/controller_sub/tests/frames.h"
#include "message_type/base.pb.h"
#include "message_type/reg_r_value.pb.h"
#include "armgate/nodes/armgate/armgate.h"
#include "armgate/nodes/armgate/sub_link.h"
#include "selvane/controller_sub/tests/rig.h"
#include "request_base.pb.h"
#include "selvane/rpc_reqs/controller_req.h"
#include "selvane/common/common.h"
#include "tools/fake_controller/testutil/child_process.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

using namespace std::chrono_literals;
using fake_controller::ChildProcess;
using fake_controller::FakeController;
using State = controller_sub::testing::ControllerSubState;

namespace {

// Partial serialization skips the check for unset required fields, so a test message goes out with
// just the fields the test filled in.
std::string Bytes(const google::protobuf::Message& m) { return m.SerializePartialAsString(); }

// Rig for the three tests: a fake controller and the service node share one loopback address, and
// Python clients reach the node over a real websocket. The tests steer from both ends, publishing
// through `fc` and reading what the client printed, and look into `sub` for state that neither end
// can show.
class SubE2E : public ::testing::Test {
 protected:
  // The last test shows that a silent connection gets its clients closed once heartbeats run, so
  // the default period is long to leave the other tests room before that happens.
  void SetUp() override { Make(10s); }
  void Make(std::chrono::milliseconds heartbeat) {
    toolbelt::logger::Default().SetOutputEnabled(false);
    using selvane::common::ConstValue;
    // Port 0 lets the system choose a free port; `Py` asks the service for the one it really got.
    selvane::common::NetConfig["ARMGATE_PORT"] = ConstValue::Int(0);
    selvane::common::NetConfig["REQ_GRPC_RECV_TIMEOUT"] = ConstValue::Int(2000);
    selvane::common::NetConfig["REQ_GRPC_SEND_TIMEOUT"] = ConstValue::Int(2000);
    selvane::common::NetConfig["SUB_GRPC_RECV_TIMEOUT"] = ConstValue::Int(300);
    // The controller's ports are fixed numbers, so it is the address that keeps one rig apart from
    // another. The node must be given this same address to find its controller.
    host = fake_controller::UniqueLoopbackHost();
    fc = std::make_unique<FakeController>(FakeController::Options{host, 5600, 5601, false});
    ASSERT_FALSE(fc->Start());
    armgate::LinkFactory links = armgate::DefaultLinks();
    // Replaces only the subscription link, to set the heartbeat period and to keep a second
    // reference to the object the node uses. `heartbeat` is captured by value because the factory
    // is stored in `links` and called from elsewhere.
    links.newSub = [this, heartbeat](const rpc_reqs::Context& ctx, const std::string& ip,
                                     std::shared_ptr<armgate::SubLink>* out) {
      controller_sub::SubSettings s = controller_sub::DefaultSubSettings();
      s.heartbeatPeriod = heartbeat;
      if (auto err = controller_sub::NewControllerSub(ctx, ip, &sub, s)) return err;
      *out = armgate::NewSubLink(sub);
      return toolbelt::Error();
    };
    node = armgate::Armgate::New(host, 0, links);
    // The factory above fills `sub` while the node is being constructed, so an empty pointer here
    // means it did not run or returned an error.
    ASSERT_TRUE(sub);
    ASSERT_FALSE(ServiceHooks::ListenInBackground(node->Service()));
  }
  // The node goes first because its link shares `sub`; resetting `sub` afterwards drops the
  // fixture's own reference. The last test also calls this by hand before building a second rig,
  // so it has to work more than once per test.
  void TearDown() override {
    node.reset();
    sub.reset();
    toolbelt::logger::Default().SetOutputEnabled(true);
  }

  // A python3-websockets client; `body` runs inside `async def main()` with
  // URL set and stdout unbuffered.
  std::unique_ptr<ChildProcess> Py(const std::string& body) {
    // Looked up on each call, since a rig rebuilt by `Make` listens on a different port.
    std::string url = "ws://127.0.0.1:" + std::to_string(ServiceHooks::BoundPort(node->Service())) + "/ws";
    // `body` is pasted in as is, so its lines need four spaces of indentation and the last one a
    // newline. Messages from the service end in their own newline, which is why scripts print them
    // with end='' and why the timeout result is 'none' plus a newline.
    std::string script = "import asyncio, json, sys, websockets\nURL = '" + url +
                         "'\nasync def recv_or_none(w, t=0.5):\n"
                         "    try:\n        return await asyncio.wait_for(w.recv(), t)\n"
                         "    except asyncio.TimeoutError:\n        return 'none\\n'\n"
                         "async def main():\n" +
                         body + "asyncio.run(main())\n";
    // Without -u Python would hold back output written to a pipe, and a marker such as 'sent'
    // would not arrive while the script is still waiting.
    return std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", "-u", "-c", script});
  }
  // Gives up at the first line that does not come within 30 seconds and returns what it has, so
  // callers must compare the size or the whole vector.
  std::vector<std::string> Lines(ChildProcess& p, size_t n) {
    std::vector<std::string> out;
    while (out.size() < n) {
      auto l = p.ReadLine(30s);
      if (!l) break;
      out.push_back(*l);
    }
    return out;
  }
  size_t Count(const char* path) { return fc->RequestsFor(path).size(); }
  // Polls for about 30 seconds (3000 times 10 ms). The condition is at least `n`, so extra
  // requests pass; a test that cares about exact deletions compares `Deleted` as well.
  bool WaitCount(const char* path, size_t n) {
    for (int i = 0; i < 3000 && Count(path) < n; ++i) std::this_thread::sleep_for(10ms);
    return Count(path) >= n;
  }
  // Picks requests by message type instead of path, so it covers deletions of every topic kind
  // that carry a bare hash. Sorting makes the result independent of arrival order, while a topic
  // deleted twice still shows up twice.
  std::vector<uint32_t> Deleted() {
    std::vector<uint32_t> out;
    for (const auto& r : fc->Requests())
      if (auto* u = dynamic_cast<const RequestMessageType::Uint32*>(r.message.get())) out.push_back(u->data().data());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string host;
  std::unique_ptr<FakeController> fc;
  std::shared_ptr<controller_sub::ControllerSub> sub;
  std::unique_ptr<armgate::Armgate> node;
};

}  // namespace

// Three bad commands are answered one by one, then four valid topics, one per kind, are added
// without a reply. The tracking topic is sent last, so its request at the controller is taken as
// the sign that all four are in place before anything is published.
TEST_F(SubE2E, ErrorRepliesAndPushesPerKind) {
  auto py = Py(
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send(json.dumps({'cmd': 'AddTopic', 'param': {'topicHash': 1}}))\n"
      "        print(await w.recv(), end='')\n"
      "        await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': 0, 'subscribeFrequency': 1}}))\n"
      "        print(await w.recv(), end='')\n"
      "        await w.send(json.dumps({'cmd': 'addRegTopic', 'param': {'topicHash': 5, 'subscribeFrequency': 1, 'regType': 'Q', 'regIds': [1]}}))\n"
      "        print(await w.recv(), end='')\n"
      "        await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': 101, 'subscribeFrequency': 100, 'subPaths': ['/publish/controller/SpeedRatio']}}))\n"
      "        await w.send(json.dumps({'cmd': 'addRegTopic', 'param': {'topicHash': 102, 'subscribeFrequency': 100, 'regType': 'r', 'regIds': [1]}}))\n"
      "        await w.send(json.dumps({'cmd': 'addIoTopic', 'param': {'topicHash': 103, 'subscribeFrequency': 100, 'subList': [{'ioType': 'AI', 'ioId': 3}]}}))\n"
      "        await w.send(json.dumps({'cmd': 'addTrackingTopic', 'param': {'topicHash': 104, 'subscribeFrequency': 100, 'trackingIds': [5]}}))\n"
      "        print('sent')\n"
      "        for i in range(7):\n"
      "            print(await w.recv(), end='')\n");
  auto first = Lines(*py, 4);
  ASSERT_EQ(first.size(), 4u);
  // Command names are case-sensitive, unlike parameter keys: 'AddTopic' is unknown where
  // 'addTopic' works. The error reply echoes the parameters.
  EXPECT_EQ(first[0], R"({"error":"未知命令","param":{"topicHash":1}})");
  // Both broken rules are reported together. The line break between them is escaped inside the
  // JSON, so the reply is still one line for `Lines`, and the echoed keys come back in
  // alphabetical order.
  EXPECT_EQ(first[1],
            R"({"error":"解析参数失败: 参数验证失败: Key: 'AddTopicParam.TopicHash' Error:Field validation for 'TopicHash' failed on the 'gt' tag\nKey: 'AddTopicParam.SubPaths' Error:Field validation for 'SubPaths' failed on the 'min' tag","param":{"subscribeFrequency":1,"topicHash":0}})");
  // 'Q' is a non-empty string and passes the parameter rules; it is refused afterwards, as an
  // unknown register kind. Topic 102 uses lower-case 'r', which is accepted and pushed as 'R'.
  EXPECT_EQ(first[2], R"({"error":"寄存器类型错误: Q","param":{"regIds":[1],"regType":"Q","subscribeFrequency":1,"topicHash":5}})");
  EXPECT_EQ(first[3], "sent");
  ASSERT_TRUE(WaitCount("/rpc/publish/addTrackingTopic", 1));

  uint32_t speed = fc->PublishRowOf("/publish/controller/SpeedRatio")->hash;
  MessageType::Double d05, dnan;
  d05.set_data(0.5);
  // JSON has no NaN, so this element has to be dropped without losing its neighbours in the same
  // frame.
  dnan.set_data(NAN);
  MessageType::RValue r;
  r.set_is_valid(true);
  r.set_data(-2.25);
  MessageType::Float f;
  f.set_data(1.5f);
  MessageType::Uint64List l;
  l.add_data(7);
  l.add_data(8);
  // In publishing order; the NaN element and the unknown hash push nothing.
  ASSERT_FALSE(fc->Publish(101, PublishOf({{speed, Bytes(d05)}, {12345, Bytes(d05)}, {speed, Bytes(dnan)}, {speed, Bytes(d05)}})));
  ASSERT_FALSE(fc->Publish(999, PublishOf({{speed, Bytes(d05)}})));  // nobody subscribed
  // An element hash holds the kind above 16 index bits: 262145 is 4 * 65536 + 1, kind 4 ('R') and
  // register 1.
  ASSERT_FALSE(fc->Publish(102, PublishOf({{262145, Bytes(r)}})));
  ASSERT_FALSE(fc->Publish(102, PublishOf({})));
  // Kind 16 is 'AI', giving ["AI",3,1.5]. Kind 20 has no name, so that element is left out while
  // the rest of the frame is still pushed.
  ASSERT_FALSE(fc->Publish(103, PublishOf({{(16u << 16) | 3, Bytes(f)}, {(20u << 16) | 1, Bytes(f)}})));
  // 65541 is 65536 + 5; the push shows only the low 16 bits, tracking id 5.
  ASSERT_FALSE(fc->Publish(104, PublishOf({{65541, Bytes(l)}})));
  ASSERT_FALSE(fc->Publish(104, PublishOf({{65541, ""}})));
  // Topic 101 gets one push per usable element, two here; the other kinds get one push per frame,
  // even an empty one: two for 102, one for 103, two for 104, seven in all.
  auto got = Lines(*py, 7);
  std::vector<std::string> want = {
      R"({"topicHash":101,"path":"/publish/controller/SpeedRatio","values":{"data":0.5}})",
      R"({"topicHash":101,"path":"/publish/controller/SpeedRatio","values":{"data":0.5}})",
      R"({"topicHash":102,"path":"/rpc/publish/addRegTopic","values":[["R",1,{"is_valid":true,"data":-2.25}]]})",
      R"({"topicHash":102,"path":"/rpc/publish/addRegTopic","values":null})",
      R"({"topicHash":103,"path":"/rpc/publish/addIoTopic","values":[["AI",3,1.5]]})",
      R"({"topicHash":104,"path":"/rpc/publish/addTrackingTopic","values":[[5,[7,8]]]})",
      R"({"topicHash":104,"path":"/rpc/publish/addTrackingTopic","values":null})",
  };
  EXPECT_EQ(got, want);
}

TEST_F(SubE2E, TakeOverMovesThePushesAndCloseDeletesTopics) {
  // b takes 201 over only once a's two topics are in place: the script
  // waits for the file `go`, made below.
  const std::string go = ::testing::TempDir() + "/takeover_go_" + std::to_string(::getpid());
  // A file left behind under the same name would release b before a's topics exist.
  std::remove(go.c_str());
  auto py = Py(
      "    import os\n"
      "    a = await websockets.connect(URL)\n"
      "    b = await websockets.connect(URL)\n"
      "    await a.send(json.dumps({'cmd': 'addTrackingTopic', 'param': {'topicHash': 201, 'subscribeFrequency': 1, 'trackingIds': [0]}}))\n"
      "    await a.send(json.dumps({'cmd': 'addTrackingTopic', 'param': {'topicHash': 202, 'subscribeFrequency': 1, 'trackingIds': [1]}}))\n"
      "    print('a sent')\n"
      "    while not os.path.exists('" + go + "'):\n"
      "        await asyncio.sleep(0.02)\n"
      "    await b.send(json.dumps({'cmd': 'addTrackingTopic', 'param': {'topicHash': 201, 'subscribeFrequency': 1, 'trackingIds': [2]}}))\n"
      "    print('sent')\n"
      "    print('b', await recv_or_none(b, 30), end='')\n"
      "    print('a', await recv_or_none(a), end='')\n"
      "    await a.close()\n"
      "    print('a closed')\n"
      "    await asyncio.sleep(30)\n");
  ASSERT_EQ(Lines(*py, 1), std::vector<std::string>{"a sent"});
  ASSERT_TRUE(WaitCount("/rpc/publish/addTrackingTopic", 2));
  // A request seen at the controller does not prove that the node has recorded the topic yet, so
  // its own state is polled too.
  ASSERT_TRUE(sub_test::Eventually([&] { return State::Sub(*sub, 201) && State::Sub(*sub, 202); }));
  std::FILE* f = std::fopen(go.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(Lines(*py, 1), std::vector<std::string>{"sent"});
  // Safe to remove only now: 'sent' shows the script has left its loop, which would otherwise wait
  // for the file forever.
  std::remove(go.c_str());
  ASSERT_TRUE(WaitCount("/rpc/publish/addTrackingTopic", 3));
  // Read without waiting, so a's old 201 must be deleted at the controller before b's add, the
  // third, arrives there.
  EXPECT_EQ(Deleted(), std::vector<uint32_t>{201});
  MessageType::Uint64List l;
  l.add_data(1);
  ASSERT_FALSE(fc->Publish(201, PublishOf({{2, Bytes(l)}})));
  auto got = Lines(*py, 3);
  // The script reads b first, so a's half second of silence is measured after the push has gone
  // out.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(b {"topicHash":201,"path":"/rpc/publish/addTrackingTopic","values":[[2,[1]]]})", "a none",
                     "a closed"}));
  // Client a leaves: its remaining topic (202) is deleted; b's stays.
  ASSERT_TRUE(WaitCount("/rpc/publish/deleteTrackingTopic", 2));
  EXPECT_EQ(Deleted(), (std::vector<uint32_t>{201, 202}));
  EXPECT_TRUE(sub_test::Eventually([&] { return !State::Sub(*sub, 202) && State::ClientCount(*sub) == 1u; }));
  // The script's final sleep keeps b connected, so 201 still has its subscriber.
  EXPECT_TRUE(State::Sub(*sub, 201));

  // Shutdown deletes what is left at the controller.
  fc->ClearRequests();
  node->Service().Shutdown("ARMGATE");
  // The request log was cleared just before and nothing is polled here, so `Shutdown` must have
  // finished its deletions by the time it returns.
  EXPECT_EQ(Deleted(), std::vector<uint32_t>{201});
  EXPECT_EQ(State::SubCount(*sub), 0u);
  EXPECT_EQ(State::ClientCount(*sub), 0u);
  EXPECT_FALSE(sub->IsConnected());
}

TEST_F(SubE2E, SilentConnectionClosesClientsAndReopensOnTheNextOne) {
  // The heartbeat period is fixed when the node is built, so the rig made by `SetUp` has to be
  // replaced.
  TearDown();
  // Long enough for a loaded machine to get from the handshake's connect to
  // the client's entry before the first tick.
  Make(1500ms);
  // Nothing is published, so the only way out before the 12 second limit is a closed connection.
  // `e.rcvd is None` means no close frame came first: the service drops the socket without a
  // closing handshake.
  const char* body =
      "    async with websockets.connect(URL) as w:\n"
      "        await w.send(json.dumps({'cmd': 'addTopic', 'param': {'topicHash': 301, 'subscribeFrequency': 1, 'subPaths': ['/x']}}))\n"
      "        print('sent')\n"
      "        try:\n"
      "            await asyncio.wait_for(w.recv(), 12)\n"
      "            print('message')\n"
      "        except websockets.ConnectionClosed as e:\n"
      "            print('closed', e.rcvd is None)\n";
  // The same `sub` serves all rounds, so each new client has to bring the controller connection
  // back up after the previous round lost it. Requests are not cleared in between, hence the
  // growing count of deletions.
  for (int round = 0; round < 3; ++round) {
    auto py = Py(body);
    auto got = Lines(*py, 2);
    EXPECT_EQ(got, (std::vector<std::string>{"sent", "closed True"})) << round;
    ASSERT_TRUE(WaitCount("/rpc/publish/deleteTopic", round + 1)) << round;
    // Waits until both background tasks have ended and no topic is left, so that the next round
    // starts from an idle object.
    EXPECT_TRUE(sub_test::Eventually([&] {
      return !sub->IsConnected() && State::RunningRecvTasks(*sub) == 0 && State::RunningHeartbeatTasks(*sub) == 0 &&
             State::SubCount(*sub) == 0u;
    })) << round;
  }
}
