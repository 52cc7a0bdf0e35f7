// Subscriptions going away: a client leaving deletes every one of its topics
// however slow the controller is, the shutdown clean-up runs under one
// deadline, the heartbeat's drop stops at an unreachable controller, clients
// arriving while the link is torn down, and the owner of the task threads
// when the heartbeat drop meets the destructor.
#include <gtest/gtest.h>

#include <algorithm>

#include "selvane/controller_sub/controller_sub.h"
#include "selvane/controller_sub/testing.h"
#include "selvane/controller_sub/tests/frames.h"
#include "selvane/controller_sub/tests/rig.h"
#include "request_base.pb.h"
#include "toolbelt/logger/logger.h"

using namespace controller_sub;
using namespace sub_test;
using State = controller_sub::testing::ControllerSubState;
using fake_controller::Fault;
using fake_controller::FaultKind;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

class SubShutdown : public ::testing::Test {
 protected:
  void SetUp() override { toolbelt::logger::Default().SetOutputEnabled(false); }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  static void Subscribe(Rig& rig, const ClientPtr& c, int n) {
    for (int i = 1; i <= n; ++i) {
      std::optional<nlohmann::ordered_json> value;
      auto param = json::parse(R"({"subscribeFrequency":1,"subPaths":["/x"]})");
      param["topicHash"] = i;
      ASSERT_FALSE(rig.sub->ProcessRequest(c, "addTopic", param, &value));
    }
  }
  static size_t DeleteCount(const fake_controller::FakeController& fc) {
    size_t n = 0;
    for (const auto& r : fc.Requests()) n += r.path == "/rpc/publish/deleteTopic";
    return n;
  }
};

TEST_F(SubShutdown, ClientLeavingDeletesEveryTopicPastASlowOne) {
  Rig rig;
  auto c = rig.NewClient(), other = rig.NewClient();
  rig.sub->AddClient(c);
  rig.sub->AddClient(other);
  Subscribe(rig, c, 8);
  std::optional<nlohmann::ordered_json> value;
  ASSERT_FALSE(rig.sub->ProcessRequest(other, "addTopic", json::parse(R"({"topicHash":99,"subscribeFrequency":1,"subPaths":["/x"]})"), &value));
  // The fourth delete is answered after 2 s, past the 1.5 s receive deadline;
  // the others at once.
  uint32_t del = rig.Hash("/rpc/publish/deleteTopic");
  rig.fc->AddFault(del, Fault{.kind = FaultKind::Delay, .delay = 0ms, .times = 3});
  rig.fc->AddFault(del, Fault{.kind = FaultKind::Delay, .delay = 2000ms, .times = 1});
  rig.fc->ClearRequests();
  LogCapture log;
  rig.sub->ProcessClose(c);
  std::vector<uint32_t> got;
  for (const auto& r : rig.fc->RequestsFor("/rpc/publish/deleteTopic")) {
    auto* u = dynamic_cast<const RequestMessageType::Uint32*>(r.message.get());
    ASSERT_TRUE(u);
    got.push_back(u->data().data());
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(log.Has("删除订阅失败: ")) << log.Text();
  EXPECT_FALSE(log.Has("跳过")) << log.Text();
  // Every entry of that client forgotten, the other client's kept.
  EXPECT_EQ(State::SubCount(*rig.sub), 1u);
  EXPECT_TRUE(State::Sub(*rig.sub, 99));
  EXPECT_EQ(State::ClientCount(*rig.sub), 1u);
}

TEST_F(SubShutdown, HeartbeatDropStopsDeletingAtAnUnreachableController) {
  Rig rig(300ms);
  auto c = rig.NewClient();
  rig.sub->AddClient(c);
  Subscribe(rig, c, 4);
  rig.fc->ClearRequests();
  // Swallowed: the first delete waits out its 1.5 s deadline.
  rig.fc->AddFault(rig.Hash("/rpc/publish/deleteTopic"), Fault{.kind = FaultKind::NoReply, .times = -1});
  LogCapture log;
  // Nothing is published: the heartbeat drops the link at its first tick.
  ASSERT_FALSE(rig.sub->ConnectController());
  ASSERT_TRUE(Eventually([&] { return State::RunningHeartbeatTasks(*rig.sub) == 0 && !rig.sub->IsConnected(); }));
  EXPECT_EQ(DeleteCount(*rig.fc), 1u);
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
  EXPECT_EQ(State::ClientCount(*rig.sub), 0u);
  EXPECT_TRUE(log.Has("跳过3个订阅的删除")) << log.Text();
}

TEST_F(SubShutdown, DeletesShareOneDeadlineWhenTheControllerIsSlow) {
  Rig rig;
  auto c = rig.NewClient();
  rig.sub->AddClient(c);
  ASSERT_FALSE(rig.sub->ConnectController());
  Subscribe(rig, c, 12);
  // Each delete answered after 0.75 s, half its 1.5 s receive deadline, so a
  // loaded machine does not turn the slow controller into an unreachable
  // one: twelve of them would take 9 s.
  rig.fc->AddFault(rig.Hash("/rpc/publish/deleteTopic"), Fault{.kind = FaultKind::Delay, .delay = 750ms, .times = -1});
  rig.fc->ClearRequests();
  LogCapture log;
  auto start = Clock::now();
  rig.sub->Destroy();
  auto took = Clock::now() - start;
  // Past the shared deadline, far short of the twelve delays.
  EXPECT_GE(took, kDestroyDeadline - 100ms);
  EXPECT_LT(took, kDestroyDeadline + 5s);
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
  EXPECT_EQ(State::ClientCount(*rig.sub), 0u);
  EXPECT_FALSE(rig.sub->IsConnected());
  rig.sub.reset();  // joins the delete still in flight
  EXPECT_LE(DeleteCount(*rig.fc), 5u);
  EXPECT_TRUE(log.Has("删除订阅超时")) << log.Text();
  EXPECT_TRUE(log.Has("跳过")) << log.Text();
}

TEST_F(SubShutdown, UnreachableControllerSkipsTheRemainingDeletes) {
  Rig rig;
  auto c = rig.NewClient();
  rig.sub->AddClient(c);
  ASSERT_FALSE(rig.sub->ConnectController());
  Subscribe(rig, c, 12);
  rig.fc->ClearRequests();
  // Swallowed requests: the first delete waits out its deadline (1.5 s here).
  rig.fc->AddFault(rig.Hash("/rpc/publish/deleteTopic"), Fault{.kind = FaultKind::NoReply, .times = -1});
  LogCapture log;
  auto start = Clock::now();
  rig.sub->Destroy();
  EXPECT_LT(Clock::now() - start, 8s);  // not twelve deadlines: 18 s
  EXPECT_EQ(DeleteCount(*rig.fc), 1u);
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
  EXPECT_TRUE(log.Has("跳过11个订阅的删除")) << log.Text();
}

TEST_F(SubShutdown, ClientArrivingDuringTheTeardownIsRefusedThenServedByTheNewLink) {
  Rig rig(300ms);
  ASSERT_FALSE(rig.sub->ConnectController());
  // Nothing is published: the heartbeat tears the link down at its first tick.
  ASSERT_TRUE(Eventually([&] { return !rig.sub->IsConnected(); }));
  ASSERT_TRUE(Eventually([&] { return State::RunningHeartbeatTasks(*rig.sub) == 0; }));
  auto late = rig.NewClient();
  rig.sub->AddClient(late);
  EXPECT_EQ(State::ClientCount(*rig.sub), 0u);
  EXPECT_TRUE(late->Close());  // closed by the refusal already
  // The route connects first; a client after that is served (the new link
  // fed, so that its heartbeat keeps it up meanwhile).
  Feeder feeder(*rig.fc);
  ASSERT_FALSE(rig.sub->ConnectController());
  auto next = rig.NewClient();
  rig.sub->AddClient(next);
  EXPECT_EQ(State::ClientCount(*rig.sub), 1u);
  EXPECT_FALSE(next->Close());
}

TEST_F(SubShutdown, DestructorMeetingTheHeartbeatDropJoinsEveryThread) {
  // The drop at 100 ms; the owner lets go around that moment. Under the
  // address sanitizer a task outliving its object is reported here.
  for (int i = 0; i < 12; ++i) {
    Rig rig(100ms);
    auto c = rig.NewClient();
    rig.sub->AddClient(c);
    Subscribe(rig, c, 2);
    ASSERT_FALSE(rig.sub->ConnectController());
    std::this_thread::sleep_for(std::chrono::milliseconds(90 + 2 * i));
    rig.sub.reset();
  }
}

}  // namespace
