// The heartbeat with its real period: a connection on which nothing arrives
// is dropped at the first tick, ten seconds after the connect.
#include <gtest/gtest.h>

#include "selvane/controller_sub/testing.h"
#include "selvane/controller_sub/tests/rig.h"
#include "selvane/common/common.h"
#include "toolbelt/logger/logger.h"

using namespace sub_test;
using State = controller_sub::testing::ControllerSubState;

TEST(SubSlow, SilentConnectionIsDroppedAtTheFirstTickAfterTenSeconds) {
  toolbelt::logger::Default().SetOutputEnabled(false);
  selvane::common::NetConfig["SUB_GRPC_RECV_TIMEOUT"] = selvane::common::ConstValue::Int(3000);
  controller_sub::SubSettings def = controller_sub::DefaultSubSettings();
  EXPECT_EQ(def.heartbeatPeriod, 10s);
  EXPECT_EQ(def.recvTimeout, 3000ms);

  Rig rig;  // the default 10 s period
  auto c = rig.NewClient();
  rig.sub->AddClient(c);
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(rig.sub->ConnectController());
  std::this_thread::sleep_until(start + 9500ms);
  EXPECT_TRUE(rig.sub->IsConnected());
  ASSERT_TRUE(Eventually([&] { return !rig.sub->IsConnected(); }, 15s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9900ms);
  EXPECT_EQ(State::ClientCount(*rig.sub), 0u);
  EXPECT_TRUE(c->Close());  // closed by the heartbeat already
  toolbelt::logger::Default().SetOutputEnabled(true);
}
