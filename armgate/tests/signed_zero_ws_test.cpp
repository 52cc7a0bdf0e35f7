// The number -0 in a WebSocket command reaches the subscription side as the
// double -0, and an error answer echoes it with its sign; python3-websockets
// is the client.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "armgate/tests/fakes.h"
#include "selvane/common/common.h"
#include "selvane/web_service/tests/peer_util.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace {

TEST(SignedZeroWs, CommandParamKeepsTheSignOfMinusZero) {
  toolbelt::logger::Default().SetOutputEnabled(false);
  auto req = std::make_shared<armgate_test::FakeReq>();
  auto sub = std::make_shared<armgate_test::FakeSub>();
  selvane::common::NetConfig["ARMGATE_PORT"] = selvane::common::ConstValue::Int(0);
  auto node = armgate::Armgate::New("", 0, armgate_test::Links(req, sub));
  ASSERT_FALSE(ServiceHooks::ListenInBackground(node->Service()));
  std::string url = "ws://127.0.0.1:" + std::to_string(ServiceHooks::BoundPort(node->Service())) + "/ws";
  auto r = peer::RunWebSocketScript(::testing::TempDir(), "signed_zero_ws", url,
                                    "    async with websockets.connect(URL) as w:\n"
                                    "        await w.send('{\"cmd\":\"fail\",\"param\":{\"v\":-0,\"l\":[-0,0]}}')\n"
                                    "        print(await w.recv(), end='')\n");
  EXPECT_EQ(r.out, "{\"error\":\"参数校验失败: topicHash必须大于0\",\"param\":{\"l\":[-0,0],\"v\":-0}}\n");
  // The route hands the command over before it answers.
  std::lock_guard lk(sub->mu);
  ASSERT_EQ(sub->requests.size(), 1u);
  const nlohmann::json& p = sub->requests[0].second;
  ASSERT_TRUE(p["v"].is_number_float()) << p.dump();
  EXPECT_TRUE(std::signbit(p["v"].get<double>()));
  EXPECT_TRUE(std::signbit(p["l"][0].get<double>()));
  EXPECT_FALSE(std::signbit(p["l"][1].get<double>()));
  toolbelt::logger::Default().SetOutputEnabled(true);
}

}  // namespace
