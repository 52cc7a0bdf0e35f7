// The subscription client's calls share the request socket's line with the
// HTTP calls: one order, each waiting for its turn at most the receive
// deadline; and the deletes of clients that have gone stop being sent once
// the controller lets two calls in a row time out, until it answers again.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "request_base.pb.h"
#include "selvane/controller_sub/controller_sub.h"
#include "selvane/controller_sub/testing.h"
#include "selvane/controller_sub/tests/rig.h"
#include "toolbelt/logger/logger.h"

using namespace controller_sub;
using namespace sub_test;
using State = controller_sub::testing::ControllerSubState;
using fake_controller::Fault;
using fake_controller::FaultKind;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The rig's request deadline.
constexpr auto kDeadline = 1500ms;
const char* const kVersion = "/rpc/controller/getVersion";
const char* const kDelete = "/rpc/publish/deleteTopic";
const char* const kDropLine = "不再发送已离开客户端的订阅删除";

class SubTurns : public ::testing::Test {
 protected:
  void SetUp() override { toolbelt::logger::Default().SetOutputEnabled(false); }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  static toolbelt::Error Add(Rig& rig, const ClientPtr& c, int topicHash) {
    std::optional<nlohmann::ordered_json> value;
    auto param = json::parse(R"({"subscribeFrequency":1,"subPaths":["/x"]})");
    param["topicHash"] = topicHash;
    return rig.sub->ProcessRequest(c, "addTopic", param, &value);
  }
  static ClientPtr Subscribed(Rig& rig, int first, int n) {
    auto c = rig.NewClient();
    rig.sub->AddClient(c);
    for (int i = first; i < first + n; ++i) EXPECT_FALSE(Add(rig, c, i));
    return c;
  }
  // An HTTP call on its own thread.
  static std::future<toolbelt::Error> Call(Rig& rig) {
    return std::async(std::launch::async, [&rig] {
      rpc_reqs::Map reply;
      return rig.req->ReqController(kVersion, rpc_reqs::Map::object(), &reply);
    });
  }
  static size_t Deletes(const fake_controller::FakeController& fc) { return fc.RequestsFor(kDelete).size(); }
};

TEST_F(SubTurns, SubscriptionCallWaitsInTheHttpLine) {
  Rig rig;
  auto c = rig.NewClient();
  rig.sub->AddClient(c);
  uint32_t version = rig.Hash(kVersion);

  // Behind an answered HTTP call: sent after it.
  rig.fc->AddFault(version, Fault{.kind = FaultKind::Delay, .delay = 600ms});
  auto first = Call(rig);
  ASSERT_TRUE(rig.fc->WaitForRequests(1, 5s));
  ASSERT_FALSE(Add(rig, c, 1));
  EXPECT_FALSE(first.get());
  auto reqs = rig.fc->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, kVersion);
  EXPECT_EQ(reqs[1].path, "/rpc/publish/addTopic");

  // Behind two HTTP calls, the first answered late and the second not at all:
  // the add gives up after one deadline, unsent.
  rig.fc->ClearRequests();
  rig.fc->AddFault(version, Fault{.kind = FaultKind::Delay, .delay = 1200ms});
  rig.fc->AddFault(version, Fault{.kind = FaultKind::NoReply});
  auto held = Call(rig);
  ASSERT_TRUE(rig.fc->WaitForRequests(1, 5s));
  auto waiting = Call(rig);
  ASSERT_TRUE(Eventually([&] { return rig.req->WaitingCalls() == 1; }));
  auto start = Clock::now();
  toolbelt::Error err = Add(rig, c, 2);
  auto took = Clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Innermost(), "Timed out") << err.Text();
  EXPECT_NE(err.Text().find("等待发送超时"), std::string::npos) << err.Text();
  EXPECT_GE(took, kDeadline - 50ms);
  EXPECT_LT(took, kDeadline + 1s);
  EXPECT_FALSE(State::Sub(*rig.sub, 2));
  EXPECT_FALSE(held.get());
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(rig.fc->RequestsFor("/rpc/publish/addTopic").empty());
}

TEST_F(SubTurns, SubscriptionCallsTakeNoRoomOfWaitingHttpCalls) {
  // One HTTP call may wait; the subscription calls waiting beside it do not
  // make the next HTTP call busy.
  Rig rig(10s, true, 300ms, 1);
  rig.fc->AddFault(rig.Hash(kVersion), Fault{.kind = FaultKind::Delay, .delay = 800ms});
  auto first = Call(rig);
  ASSERT_TRUE(rig.fc->WaitForRequests(1, 5s));
  std::vector<std::future<toolbelt::Error>> adds;
  for (int i = 1; i <= 3; ++i) {
    auto c = rig.NewClient();
    rig.sub->AddClient(c);
    adds.push_back(std::async(std::launch::async, [&rig, c, i] { return Add(rig, c, i); }));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.req->WaitingCalls(), 0u);
  rpc_reqs::Unsent why = rpc_reqs::Unsent::None;
  rpc_reqs::Map reply;
  EXPECT_FALSE(rig.req->ReqController(kVersion, rpc_reqs::Map::object(), &reply, {}, &why));
  EXPECT_EQ(why, rpc_reqs::Unsent::None);
  EXPECT_FALSE(first.get());
  for (auto& a : adds) EXPECT_FALSE(a.get());
}

// One client's walk over its topics, the controller swallowing some deletes.
struct WalkCase {
  const char* name;
  std::vector<bool> swallowed;  // per delete, in order; the rest answered
  size_t sent;
  bool dropLine;
};

TEST_F(SubTurns, OnlyTimeoutsInARowStopTheDeletesOfAClientThatLeft) {
  const WalkCase cases[] = {
      {"two apart", {true, false, true}, 6, false},
      {"two in a row", {true, true}, 2, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rig rig;
    auto c = Subscribed(rig, 1, 6);
    uint32_t del = rig.Hash(kDelete);
    for (bool swallow : tc.swallowed) {
      rig.fc->AddFault(del, Fault{.kind = swallow ? FaultKind::NoReply : FaultKind::Delay, .delay = 0ms});
    }
    rig.fc->ClearRequests();
    LogCapture log;
    rig.sub->ProcessClose(c);
    EXPECT_EQ(Deletes(*rig.fc), tc.sent);
    EXPECT_EQ(log.Has(kDropLine), tc.dropLine) << log.Text();
    EXPECT_EQ(State::SubCount(*rig.sub), 0u);
    EXPECT_EQ(State::ClientCount(*rig.sub), 0u);
  }
}

TEST_F(SubTurns, ClientsLeavingASilentControllerHoldTheSocketForAboutTwoDeadlines) {
  Rig rig;
  constexpr int kClients = 5, kTopics = 4;
  std::vector<ClientPtr> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Subscribed(rig, 100 * i + 1, kTopics));
  auto late = Subscribed(rig, 1000, 2);
  rig.fc->ClearRequests();
  // Silent: nothing is answered (a reply would end the silence).
  rig.fc->AddFault(rig.Hash(kDelete), Fault{.kind = FaultKind::NoReply, .times = -1});
  rig.fc->AddFault(rig.Hash(kVersion), Fault{.kind = FaultKind::NoReply, .times = -1});
  LogCapture log;
  auto start = Clock::now();
  std::vector<std::thread> leaving;
  for (auto& c : clients) leaving.emplace_back([&rig, c] { rig.sub->ProcessClose(c); });
  // A newcomer's call among the deletes: answered (here with the time-out)
  // within its wait for the socket and its own deadline.
  std::this_thread::sleep_for(100ms);
  auto callStart = Clock::now();
  rpc_reqs::Map reply;
  (void)rig.req->ReqController(kVersion, rpc_reqs::Map::object(), &reply);
  EXPECT_LT(Clock::now() - callStart, 2 * kDeadline + 1s);
  for (auto& t : leaving) t.join();
  // Twenty deletes would take twenty deadlines (30 s); two calls are sent,
  // and each walk ends once the controller counts as silent.
  EXPECT_LT(Clock::now() - start, 4 * kDeadline + 2s);
  EXPECT_LE(rig.fc->RequestCount(), 2u);
  EXPECT_GE(Deletes(*rig.fc), 1u);
  EXPECT_EQ(State::SubCount(*rig.sub), 2u);
  size_t lines = 0;
  for (size_t at = log.Text().find(kDropLine); at != std::string::npos; at = log.Text().find(kDropLine, at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log.Text();

  // A reply ends the silence: the next client's deletes are sent again.
  rig.fc->ClearFaults();
  ASSERT_FALSE(rig.req->ReqController(kVersion, rpc_reqs::Map::object(), &reply));
  rig.fc->ClearRequests();
  rig.sub->ProcessClose(late);
  EXPECT_EQ(Deletes(*rig.fc), 2u);
  EXPECT_EQ(State::SubCount(*rig.sub), 0u);
}

}  // namespace
