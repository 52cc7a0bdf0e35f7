// The request deadline against the controller stand-in (about ten seconds).
#include "armgate/tests/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using fake_controller::Fault;
using fake_controller::FaultKind;

TEST_F(WithController, NoReplyWithinTheDeadlineIsAFailure) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  fc->AddFault(Hash("/rpc/controller/getVersion"), Fault{.kind = FaultKind::NoReply});
  auto t0 = std::chrono::steady_clock::now();
  std::string out = Post("/rpc/controller/getVersion", "{}");
  auto took = std::chrono::steady_clock::now() - t0;
  // rfind with position 0 can match only at index 0, so this is a starts-with test; the text after
  // it is left open.
  EXPECT_EQ(out.rfind(R"({"statusCode":1001,"param":{"result":")", 0), 0u) << out;
  EXPECT_EQ(out.find("接收响应失败"), std::string::npos) << out;  // innermost only
  // The 9 s bound leaves a second of slack under the deadline, while still catching a call that
  // failed early for some other cause.
  EXPECT_GE(took, 9s);
  EXPECT_NE(proc->Stderr().find("RPC调用失败: RPC调用失败: /rpc/controller/getVersion: 发送RPC请求失败: 接收响应失败: "),
            std::string::npos)
      << proc->Stderr();
  // The link is still usable afterwards.
  fc->ClearFaults();
  out = Post("/rpc/controller/getVersion", "{}");
  EXPECT_EQ(out.rfind(R"({"statusCode":1000,)", 0), 0u) << out;
}

}  // namespace
