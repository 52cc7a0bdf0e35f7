// ControllerSub against the controller stand-in: the commands and their RPCs,
// take-over, alarm codes, clean-up, the receive task and the heartbeat.
#include <gtest/gtest.h>

#include "selvane/controller_sub/controller_sub.h"
#include "selvane/controller_sub/testing.h"
#include "selvane/controller_sub/tests/frames.h"
#include "message_type/base.pb.h"
#include "request_base.pb.h"
#include "request_publish_topic.pb.h"
#include "selvane/controller_sub/tests/rig.h"
#include "toolbelt/logger/logger.h"

using namespace controller_sub;
using namespace sub_test;
using Steps = controller_sub::testing::ControllerSubSteps;
using State = controller_sub::testing::ControllerSubState;
using fake_controller::Fault;
using fake_controller::FaultKind;
using json = nlohmann::json;

namespace {

// Silences the default logger for the length of each test and switches it on again afterwards, so
// the setting does not leak into other tests of the same binary.
class SubTest : public ::testing::Test {
 protected:
  void SetUp() override { toolbelt::logger::Default().SetOutputEnabled(false); }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }
};

// Runs one command as a client would and returns its error text, or "" on success. It also expects
// that no command hands back a value, so that check applies to each call. param must be
// well-formed JSON, because json::parse throws otherwise.
std::string Cmd(ControllerSub& s, const ClientPtr& c, const std::string& cmd, const char* param) {
  std::optional<nlohmann::ordered_json> value;
  auto err = s.ProcessRequest(c, cmd, json::parse(param), &value);
  EXPECT_FALSE(value.has_value());
  return err ? err.Text() : "";
}

// The add requests the controller received: path, topic hash, bounds, element hashes.
struct Add {
  std::string path;
  // tmin and tmax are the two time bounds of the request; the tests expect both to equal the
  // subscribeFrequency of the command.
  int32_t topic, tmin, tmax;
  std::vector<int32_t> elems;
  bool operator==(const Add&) const = default;
};
// Picks the add requests by their message type. Delete requests carry a Uint32, fail the cast and
// are left out, so a test can compare the result without clearing them first.
std::vector<Add> Adds(const fake_controller::FakeController& fc) {
  std::vector<Add> out;
  for (const auto& r : fc.Requests()) {
    auto* t = dynamic_cast<const RequestMessageType::Topic*>(r.message.get());
    if (!t) continue;
    const auto& d = t->data();
    out.push_back({r.path, d.topic_hash(), d.time_min(), d.time_max(), {d.element_hash_list().begin(), d.element_hash_list().end()}});
  }
  return out;
}
// The delete requests: path and topic hash.
std::vector<std::pair<std::string, uint32_t>> Deletes(const fake_controller::FakeController& fc) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& r : fc.Requests()) {
    // The outer data() is the message inside the request and the inner one is the number it holds,
    // here the topic hash.
    if (auto* u = dynamic_cast<const RequestMessageType::Uint32*>(r.message.get())) out.emplace_back(r.path, u->data().data());
  }
  return out;
}

// Builds a frame the way ParseFrame reads it: the topic in four bytes, lowest first, then the
// message. Topic 99 starts with 63 00 00 00. Partial serialization does not insist on required
// fields, so incomplete messages can be built as well.
std::string Frame(uint32_t topic, std::vector<std::pair<uint32_t, std::string>> elems) {
  Comm::Publish p = PublishOf(elems);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((topic >> (8 * i)) & 0xFF);
  return s + p.SerializePartialAsString();
}

}  // namespace

// SubSettings without a helper are refused when the object is created, and the out pointer stays
// null, so a caller cannot go on with a half-built object.
TEST_F(SubTest, NeedsTheSharedHelper) {
  std::shared_ptr<ControllerSub> s;
  EXPECT_EQ(NewControllerSub(rpc_reqs::Context::Background(), "127.0.0.1", &s, SubSettings{}).Text(),
            "rpcHelper not found");
  EXPECT_EQ(s, nullptr);
}

// Sends each kind of add command and compares the requests that reached the fake controller, in
// order, with what the parameters should produce. It then looks at what was stored for them.
TEST_F(SubTest, CommandsSendTheirElementHashes) {
  Rig rig;
  auto c = rig.NewClient();
  // The hashes are looked up in the fake controller's own table, so the test does not depend on
  // their numbers.
  uint32_t status = rig.fc->PublishRowOf("/publish/controller/RobotStatus")->hash;
  uint32_t speed = rig.fc->PublishRowOf("/publish/controller/SpeedRatio")->hash;
  EXPECT_EQ(Cmd(*rig.sub, c, "addTopic",
                R"({"topicHash":11,"subscribeFrequency":200,"subPaths":["/publish/controller/RobotStatus","/no/such","/publish/controller/SpeedRatio"]})"),
            "");
  // The keys are spelled here with a leading capital and in the other commands without one; both
  // must decode alike.
  EXPECT_EQ(Cmd(*rig.sub, c, "addTopic", R"({"TopicHash":12,"SubscribeFrequency":50,"SubPaths":["/none"]})"), "");
  EXPECT_EQ(Cmd(*rig.sub, c, "addRegTopic", R"({"topicHash":13,"subscribeFrequency":100,"regType":"r","regIds":[1,2]})"), "");
  EXPECT_EQ(Cmd(*rig.sub, c, "addIoTopic",
                R"({"topicHash":14,"subscribeFrequency":100,"subList":[{"ioType":"di","ioId":1},{"ioType":"DO","ioId":2}]})"),
            "");
  EXPECT_EQ(Cmd(*rig.sub, c, "addTrackingTopic", R"({"topicHash":15,"subscribeFrequency":10,"trackingIds":[0]})"), "");

  // A register or I/O hash is kind * 65536 + id. R is kind 4, so ids 1 and 2 give 262145 and
  // 262146. DI is kind 0, so id 1 stays 1, and DO is kind 1, so id 2 gives 65538. For topic 11 the
  // unknown path in the middle is dropped and the other two keep their order.
  std::vector<Add> want = {
      {"/rpc/publish/addTopic", 11, 200, 200, {static_cast<int32_t>(status), static_cast<int32_t>(speed)}},
      {"/rpc/publish/addTopic", 12, 50, 50, {}},  // every path missing: sent all the same
      {"/rpc/publish/addRegTopic", 13, 100, 100, {262145, 262146}},
      {"/rpc/publish/addIoTopic", 14, 100, 100, {1, 65538}},
      {"/rpc/publish/addTrackingTopic", 15, 10, 10, {0}},
  };
  EXPECT_EQ(Adds(*rig.fc), want);
  // Topic 12 is counted too: a subscription with no known path is stored like the others.
  EXPECT_EQ(State::SubCount(*rig.sub), 5u);
  auto reg = State::Sub(*rig.sub, 13);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->AddTopicType, "addRegTopic");
  // The command said "r"; the stored type is upper case, which is the form RegRecordType compares
  // with.
  EXPECT_EQ(reg->RegType, "R");
  EXPECT_EQ(reg->DeletePath, "/rpc/publish/deleteRegTopic");
  EXPECT_EQ(reg->Client, c);
  // A plain topic has no register type, so the field stays empty.
  EXPECT_EQ(State::Sub(*rig.sub, 12)->RegType, "");
}

// The rows fail at different stages: unknown command, decoding, validation, and the later checks
// of kinds and tracking ids. The prefix of the error text tells the stages apart.
TEST_F(SubTest, RefusedCommandsStoreNothingAndSendNothing) {
  Rig rig;
  auto c = rig.NewClient();
  // An unknown register type is echoed as the client sent it (xx), but an unknown I/O type in
  // upper case (XO). The tracking rows pass ValidateParam, which checks only the list's size, and
  // are refused afterwards with a text of their own.
  struct Case {
    const char* cmd;
    const char* param;
    const char* want;
  } cases[] = {
      {"AddTopic", R"({"topicHash":1})", "未知命令"},
      {"", R"({})", "未知命令"},
      {"addTopic", R"({"topicHash":0,"subscribeFrequency":1,"subPaths":["/a"]})",
       "解析参数失败: 参数验证失败: Key: 'AddTopicParam.TopicHash' Error:Field validation for 'TopicHash' failed on the 'gt' tag"},
      {"addTopic", R"(null)",
       "解析参数失败: 参数验证失败: Key: 'AddTopicParam.TopicHash' Error:Field validation for 'TopicHash' failed on the 'gt' tag\n"
       "Key: 'AddTopicParam.SubscribeFrequency' Error:Field validation for 'SubscribeFrequency' failed on the 'gt' tag\n"
       "Key: 'AddTopicParam.SubPaths' Error:Field validation for 'SubPaths' failed on the 'min' tag"},
      {"addTopic", R"([1])", "解析参数失败: 参数转换失败: '' expected a map, got 'slice'"},
      {"addTopic", R"({"topicHash":4294967297,"subscribeFrequency":1,"subPaths":["/a"]})",
       "解析参数失败: 参数转换失败: 'TopicHash' value 4294967297 does not fit the signed 32-bit range"},
      {"addTopic", R"({"topicHash":1,"subscribeFrequency":2147483648,"subPaths":["/a"]})",
       "解析参数失败: 参数转换失败: 'SubscribeFrequency' value 2147483648 does not fit the signed 32-bit range"},
      {"addRegTopic", R"({"topicHash":2,"subscribeFrequency":1,"regType":"xx","regIds":[1]})", "寄存器类型错误: xx"},
      {"addRegTopic", R"({"topicHash":2,"subscribeFrequency":1,"regType":"R","regIds":[65536]})",
       "解析参数失败: 参数验证失败: Key: 'AddRegTopicParam.RegIds[0]' Error:Field validation for 'RegIds[0]' failed on the 'max' tag"},
      {"addRegTopic", R"({"topicHash":2,"subscribeFrequency":1,"regType":"R","regIds":[-1]})",
       "解析参数失败: 参数验证失败: Key: 'AddRegTopicParam.RegIds[0]' Error:Field validation for 'RegIds[0]' failed on the 'min' tag"},
      {"addIoTopic", R"({"topicHash":3,"subscribeFrequency":1,"subList":[{"ioType":"di","ioId":1},{"ioType":"xo","ioId":1}]})",
       "ioType错误: XO"},
      {"addIoTopic", R"({"topicHash":3,"subscribeFrequency":1,"subList":[{"ioType":"DI","ioId":0}]})",
       "解析参数失败: 参数验证失败: Key: 'AddIoTopicParam.SubList[0].IoId' Error:Field validation for 'IoId' failed on the 'gt' tag"},
      {"addIoTopic", R"({"topicHash":3,"subscribeFrequency":1,"subList":[{"ioType":"DI","ioId":65536}]})",
       "解析参数失败: 参数验证失败: Key: 'AddIoTopicParam.SubList[0].IoId' Error:Field validation for 'IoId' failed on the 'max' tag"},
      {"addTrackingTopic", R"({"topicHash":4,"subscribeFrequency":1,"trackingIds":[3,4]})", "trackingId错误"},
      {"addTrackingTopic", R"({"topicHash":4,"subscribeFrequency":1,"trackingIds":[-1]})", "trackingId错误"},
  };
  // The rows share one Rig, so the two counts after the loop cover the whole table. The command
  // and its param are printed on failure to show which row it was.
  for (const auto& k : cases) EXPECT_EQ(Cmd(*rig.sub, c, k.cmd, k.param), k.want) << k.cmd << " " << k.param;
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
  EXPECT_EQ(rig.fc->RequestCount(), 0u);
}

// Makes the controller answer each add command with a different fault: an alarm code, an inner
// alarm code, a reply that is too short and one that lacks a required field. In each case the
// command must fail and nothing may be stored.
TEST_F(SubTest, AlarmCodeOrFailedRPCLeavesNoSubscription) {
  Rig rig;
  auto c = rig.NewClient();
  rig.fc->AddFault(rig.Hash("/rpc/publish/addRegTopic"), Fault{.kind = FaultKind::AlarmCode, .code = 0x10002007903F3});
  EXPECT_EQ(Cmd(*rig.sub, c, "addRegTopic", R"({"topicHash":2,"subscribeFrequency":1,"regType":"R","regIds":[1]})"),
            "添加寄存器订阅失败: 00010002007903F3");
  // Codes are printed as 16 upper-case hex digits padded with zeros, so 255 appears as
  // 00000000000000FF.
  rig.fc->AddFault(rig.Hash("/rpc/publish/addTopic"), Fault{.kind = FaultKind::InnerAlarmCode, .code = 255});
  EXPECT_EQ(Cmd(*rig.sub, c, "addTopic", R"({"topicHash":3,"subscribeFrequency":1,"subPaths":["/a"]})"),
            "添加状态订阅失败: 00000000000000FF");
  rig.fc->AddFault(rig.Hash("/rpc/publish/addIoTopic"), Fault{.kind = FaultKind::ShortFrame});
  EXPECT_EQ(Cmd(*rig.sub, c, "addIoTopic", R"({"topicHash":4,"subscribeFrequency":1,"subList":[{"ioType":"AI","ioId":1}]})"),
            "添加IO订阅失败: 发送订阅请求失败: 发送RPC请求失败: 响应数据太短");
  rig.fc->AddFault(rig.Hash("/rpc/publish/addTrackingTopic"), Fault{.kind = FaultKind::MissingRequired});
  std::string err = Cmd(*rig.sub, c, "addTrackingTopic", R"({"topicHash":5,"subscribeFrequency":1,"trackingIds":[1]})");
  // rfind with position 0 tests for a prefix. Only the start is compared because the rest is the
  // decoder's own wording.
  EXPECT_EQ(err.rfind("添加跟随工艺编码器订阅失败: 发送订阅请求失败: proto解析失败: ", 0), 0u) << err;
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
}

// The topic hash alone is the key of a subscription, across clients and kinds of topic. Whoever
// adds a hash that is in use replaces its owner, and the old topic is deleted at the controller
// first.
TEST_F(SubTest, SameTopicHashIsTakenOver) {
  Rig rig;
  auto a = rig.NewClient(), b = rig.NewClient();
  ASSERT_EQ(Cmd(*rig.sub, a, "addTopic", R"({"topicHash":7,"subscribeFrequency":1,"subPaths":["/x"]})"), "");
  ASSERT_EQ(Cmd(*rig.sub, b, "addIoTopic", R"({"topicHash":7,"subscribeFrequency":1,"subList":[{"ioType":"DI","ioId":1}]})"), "");
  // The delete goes to the path of the old subscription, made by addTopic, and not to that of the
  // new addIoTopic.
  EXPECT_EQ(Deletes(*rig.fc), (std::vector<std::pair<std::string, uint32_t>>{{"/rpc/publish/deleteTopic", 7}}));
  EXPECT_EQ(State::Sub(*rig.sub, 7)->Client, b);
  EXPECT_EQ(State::Sub(*rig.sub, 7)->AddTopicType, "addIoTopic");

  // A command that fails after the take-over still removed the old one.
  rig.fc->ClearRequests();
  // "XX" is not empty, so it passes validation. The kind is looked up only after the take-over,
  // which is why the delete below is sent although the command fails.
  EXPECT_EQ(Cmd(*rig.sub, a, "addRegTopic", R"({"topicHash":7,"subscribeFrequency":1,"regType":"XX","regIds":[1]})"),
            "寄存器类型错误: XX");
  // Topic 7 was an I/O topic by now, so this delete uses the I/O path.
  EXPECT_EQ(Deletes(*rig.fc), (std::vector<std::pair<std::string, uint32_t>>{{"/rpc/publish/deleteIoTopic", 7}}));
  EXPECT_FALSE(State::Sub(*rig.sub, 7));

  // A delete the controller refuses keeps the old subscription and fails the command.
  ASSERT_EQ(Cmd(*rig.sub, a, "addTopic", R"({"topicHash":8,"subscribeFrequency":1,"subPaths":["/x"]})"), "");
  rig.fc->AddFault(rig.Hash("/rpc/publish/deleteTopic"), Fault{.kind = FaultKind::AlarmCode, .code = 9});
  // The text carries the prefix of a parameter error because the take-over happens while the
  // parameters are being handled.
  EXPECT_EQ(Cmd(*rig.sub, b, "addTopic", R"({"topicHash":8,"subscribeFrequency":1,"subPaths":["/x"]})"),
            "解析参数失败: 删除订阅失败: 0000000000000009");
  // The controller still has the topic, so the entry must stay with its first owner; dropping it
  // would leave a topic that nobody could delete.
  EXPECT_EQ(State::Sub(*rig.sub, 8)->Client, a);
}

// Client a owns two topics of different kinds and b owns one. Closing a must delete exactly its
// two, each at its own path, and leave b registered with its topic.
TEST_F(SubTest, ProcessCloseDeletesOnlyThatClientsTopics) {
  Rig rig;
  auto a = rig.NewClient(), b = rig.NewClient();
  rig.sub->AddClient(a);
  rig.sub->AddClient(b);
  ASSERT_EQ(Cmd(*rig.sub, a, "addTopic", R"({"topicHash":1,"subscribeFrequency":1,"subPaths":["/x"]})"), "");
  ASSERT_EQ(Cmd(*rig.sub, a, "addTrackingTopic", R"({"topicHash":2,"subscribeFrequency":1,"trackingIds":[1]})"), "");
  ASSERT_EQ(Cmd(*rig.sub, b, "addTopic", R"({"topicHash":3,"subscribeFrequency":1,"subPaths":["/x"]})"), "");
  rig.fc->ClearRequests();
  rig.sub->ProcessClose(a);
  auto d = Deletes(*rig.fc);
  // The test does not depend on the order in which the topics are deleted, so the list is sorted
  // before it is compared.
  std::sort(d.begin(), d.end());
  EXPECT_EQ(d, (std::vector<std::pair<std::string, uint32_t>>{{"/rpc/publish/deleteTopic", 1},
                                                             {"/rpc/publish/deleteTrackingTopic", 2}}));
  EXPECT_EQ(State::SubCount(*rig.sub), 1u);
  EXPECT_TRUE(State::Sub(*rig.sub, 3));
  EXPECT_EQ(State::ClientCount(*rig.sub), 1u);
}

// Destroy must empty the local tables whatever the controller answers. Otherwise a refused delete
// would leave entries behind that a later connection inherits.
TEST_F(SubTest, DestroyForgetsEverythingEvenWhenDeletesFail) {
  Rig rig;
  auto a = rig.NewClient();
  rig.sub->AddClient(a);
  // Before any connect.
  ASSERT_EQ(Cmd(*rig.sub, a, "addTopic", R"({"topicHash":1,"subscribeFrequency":1,"subPaths":["/x"]})"), "");
  ASSERT_EQ(Cmd(*rig.sub, a, "addTopic", R"({"topicHash":2,"subscribeFrequency":1,"subPaths":["/x"]})"), "");
  rig.fc->AddFault(rig.Hash("/rpc/publish/deleteTopic"), Fault{.kind = FaultKind::AlarmCode, .code = 1});
  rig.fc->ClearRequests();
  {
    // The capture lives in its own block, so it ends before the reconnect and the further calls of
    // Destroy below.
    LogCapture log;
    rig.sub->Destroy();
    EXPECT_TRUE(log.Has("删除订阅失败: 0000000000000001")) << log.Text();
    EXPECT_TRUE(log.Has("已断开控制器连接"));
  }
  // Both deletes were sent: a refused one does not end the loop over the topics.
  EXPECT_EQ(Deletes(*rig.fc).size(), 2u);
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
  EXPECT_EQ(State::ClientCount(*rig.sub), 0u);
  EXPECT_FALSE(rig.sub->IsConnected());
  // Connects again afterwards (a new socket), and Destroy twice is harmless.
  EXPECT_FALSE(rig.sub->ConnectController());
  EXPECT_TRUE(rig.sub->IsConnected());
  rig.sub->Destroy();
  rig.sub->Destroy();
  // The counters are read without polling, so both tasks must have ended by the time Destroy
  // returns.
  EXPECT_EQ(State::RunningRecvTasks(*rig.sub), 0);
  EXPECT_EQ(State::RunningHeartbeatTasks(*rig.sub), 0);
}

// The controller is not started at first, so the dial fails. The same object must then connect
// once the controller is up, without being created anew.
TEST_F(SubTest, ConnectFailureKeepsTheSocketForTheNextAttempt) {
  Rig rig(10s, /*start=*/false);
  auto err = rig.sub->ConnectController();
  ASSERT_TRUE(err);
  // Only the prefix is fixed; what follows is the transport's own reason.
  EXPECT_EQ(err.Text().rfind("连接控制器失败 (ws://" + rig.host + ":5601): ", 0), 0u) << err.Text();
  EXPECT_FALSE(rig.sub->IsConnected());
  rig.Start();
  EXPECT_FALSE(rig.sub->ConnectController());
  EXPECT_TRUE(rig.sub->IsConnected());
  EXPECT_FALSE(rig.sub->ConnectController());  // already connected: at once
  // The task may begin a moment after ConnectController has returned, so its counter is polled.
  EXPECT_TRUE(Eventually([&] { return State::RunningRecvTasks(*rig.sub) == 1; }));
}

// Calls the parser directly, without a connection, to show which frames count as a sign of life.
TEST_F(SubTest, FramesWithElementsFeedTheHeartbeat) {
  Rig rig;
  EXPECT_EQ(Steps::parseRecvMessage(*rig.sub, "abc").Text(), "响应数据太短");
  // The lone byte FF announces a further byte that never comes, so the protobuf part is cut short
  // and the frame is an error.
  EXPECT_TRUE(Steps::parseRecvMessage(*rig.sub, std::string(4, '\0') + "\xFF"));
  // A well-formed frame without elements is accepted, but it leaves the heartbeat count at 0.
  ASSERT_FALSE(Steps::parseRecvMessage(*rig.sub, Frame(99, {})));
  EXPECT_EQ(State::HeartBeatNum(*rig.sub), 0u);
  ASSERT_FALSE(Steps::parseRecvMessage(*rig.sub, Frame(99, {{1, "x"}})));  // no subscription: counts all the same
  EXPECT_EQ(State::HeartBeatNum(*rig.sub), 1u);
}

// Goes through the whole life of a connection that falls silent: frames with elements keep it up,
// empty ones do not, and the drop then cleans up topics, clients and tasks.
TEST_F(SubTest, SilentConnectionIsDropped) {
  // A period long enough that the set-up and the feeding below never leave a
  // whole one without a frame, however busy the machine.
  Rig rig(1500ms);
  auto a = rig.NewClient(), b = rig.NewClient();
  rig.sub->AddClient(a);
  rig.sub->AddClient(b);
  ASSERT_FALSE(rig.sub->ConnectController());
  ASSERT_EQ(Cmd(*rig.sub, a, "addTopic", R"({"topicHash":1,"subscribeFrequency":1,"subPaths":["/x"]})"), "");
  ASSERT_EQ(Cmd(*rig.sub, b, "addRegTopic", R"({"topicHash":2,"subscribeFrequency":1,"regType":"R","regIds":[1]})"), "");
  // Frames with elements keep it alive over two periods; empty ones do not.
  for (int i = 0; i < 64; ++i) {
    // Nobody subscribed to topic 77; the frame counts because it has an element, not because
    // someone receives it.
    ASSERT_FALSE(rig.fc->PublishFrame(Frame(77, {{1, "x"}})));
    std::this_thread::sleep_for(50ms);
  }
  // 64 sleeps of 50 ms take at least 3.2 s, more than two periods of 1.5 s, so a heartbeat that
  // ignored these frames would have dropped the connection by now.
  EXPECT_TRUE(rig.sub->IsConnected());
  rig.fc->ClearRequests();
  LogCapture log;
  // The limit only keeps a failing test from hanging; normally the loop ends as soon as the
  // connection is dropped.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until && rig.sub->IsConnected()) {
    // Empty frames go on arriving, so the receive side is busy and only the missing elements can
    // cause the drop.
    ASSERT_FALSE(rig.fc->PublishFrame(Frame(77, {})));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(rig.sub->IsConnected());
  // The connection already reads as closed while the clean-up may still be running. Waiting for
  // both tasks to end makes the requests and counts below final.
  ASSERT_TRUE(Eventually([&] { return State::RunningHeartbeatTasks(*rig.sub) == 0 && State::RunningRecvTasks(*rig.sub) == 0; }));
  auto d = Deletes(*rig.fc);
  std::sort(d.begin(), d.end());
  EXPECT_EQ(d, (std::vector<std::pair<std::string, uint32_t>>{{"/rpc/publish/deleteRegTopic", 2},
                                                             {"/rpc/publish/deleteTopic", 1}}));
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
  EXPECT_EQ(State::ClientCount(*rig.sub), 0u);
  // Both clients were closed by the heartbeat: closing again reports it.
  EXPECT_TRUE(a->Close());
  EXPECT_TRUE(b->Close());
  EXPECT_TRUE(log.Has("心跳检测失败，断开控制器连接")) << log.Text();
  // Destroy after the drop deletes what is left (nothing) and returns.
  rig.fc->ClearRequests();
  // The drop has already emptied the tables, so Destroy must not send any delete a second time.
  rig.sub->Destroy();
  EXPECT_EQ(rig.fc->RequestCount(), 0u);
}

// Connects three times in a row. The first two connections get no frames and are dropped by the
// heartbeat; a task left over from one of them would show up as a count above one.
TEST_F(SubTest, ReconnectsLeaveOneReceiveTaskAndOneHeartbeat) {
  Rig rig(600ms, true, 300ms);
  // The last connection is kept alive with frames, so the checks below need
  // not beat its heartbeat.
  std::unique_ptr<Feeder> feeder;
  for (int round = 0; round < 3; ++round) {
    // The feeder starts before the last connect, so that connection sees frames from the
    // beginning. It is declared after rig and is therefore destroyed before the controller it
    // uses.
    if (round == 2) feeder = std::make_unique<Feeder>(*rig.fc);
    ASSERT_FALSE(rig.sub->ConnectController()) << round;
    EXPECT_TRUE(Eventually([&] { return State::RunningRecvTasks(*rig.sub) == 1 && State::RunningHeartbeatTasks(*rig.sub) == 1; }));
    if (round < 2) {
      // Each round waits for the drop, the end of the receive task and the closing of the pipe at
      // the controller, so the next connect starts from nothing.
      ASSERT_TRUE(Eventually([&] { return !rig.sub->IsConnected(); })) << round;
      ASSERT_TRUE(Eventually([&] { return State::RunningRecvTasks(*rig.sub) == 0; }));
      ASSERT_TRUE(Eventually([&] { return rig.fc->Pipes(fake_controller::Side::Pub) == 0; }));
    }
  }
  // Still exactly one of each a moment later, on one connection.
  std::this_thread::sleep_for(100ms);
  // The counts already reached one inside the loop. Reading them again after the pause catches a
  // second task that starts late.
  EXPECT_EQ(State::RunningRecvTasks(*rig.sub), 1);
  EXPECT_EQ(State::RunningHeartbeatTasks(*rig.sub), 1);
  EXPECT_TRUE(rig.sub->IsConnected());
  ASSERT_TRUE(rig.fc->WaitForPipes(fake_controller::Side::Pub, 1, 30s));
  EXPECT_EQ(rig.fc->Pipes(fake_controller::Side::Pub), 1);
}

// Four threads connect at the same moment. One dial must serve them all, and the callers that did
// not dial must get success as well.
TEST_F(SubTest, TwoConnectsAtOnceDialOnce) {
  Rig rig;
  std::vector<std::thread> ts;
  std::atomic<int> fails{0};
  // The threads use rig and fails by reference, so they have to be joined before either goes out
  // of scope.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] {
      if (rig.sub->ConnectController()) ++fails;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(fails.load(), 0);
  ASSERT_TRUE(rig.fc->WaitForPipes(fake_controller::Side::Pub, 1, 30s));
  // The pause gives a second connection time to appear; without it the count of one could be read
  // too early.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.fc->Pipes(fake_controller::Side::Pub), 1);
  EXPECT_TRUE(Eventually([&] { return State::RunningRecvTasks(*rig.sub) == 1 && State::RunningHeartbeatTasks(*rig.sub) == 1; }));
}

// A frame that cannot be parsed must be logged and must not end the receive task or the
// connection.
TEST_F(SubTest, BadFramesAreLoggedAndTheLoopGoesOn) {
  Rig rig;
  ASSERT_FALSE(rig.sub->ConnectController());
  // A published frame reaches only subscribers that are already attached, so the test waits for
  // the pipe before it sends anything.
  ASSERT_TRUE(rig.fc->WaitForPipes(fake_controller::Side::Pub, 1, 30s));
  LogCapture log;
  ASSERT_FALSE(rig.fc->PublishFrame("abc"));
  ASSERT_FALSE(rig.fc->PublishFrame(Frame(5, {{1, "x"}})));
  // The good frame was sent after the bad one, so once it is counted, the loop has outlived the
  // bad frame.
  ASSERT_TRUE(Eventually([&] { return State::HeartBeatNum(*rig.sub) == 1; }));
  // An idle connection logs each receive deadline (300 ms here).
  ASSERT_TRUE(Eventually([&] { return log.Has("cannot recv: "); }));
  EXPECT_TRUE(log.Has("解析响应消息失败: 响应数据太短")) << log.Text();
  // Neither the bad frame nor a receive that ran into its deadline counts as a lost connection.
  EXPECT_TRUE(rig.sub->IsConnected());
}
