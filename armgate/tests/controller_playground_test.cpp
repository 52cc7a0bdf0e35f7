// The WebSocket test page in headless Chromium, served by the built armgate
// program against the controller stand-in, which publishes what the page
// subscribes to: the pushed messages appear on the page.
#include "armgate/tests/controller_fixture.h"
#include "armgate/tests/playground_env.h"

namespace {

using namespace std::chrono_literals;
using namespace controller_e2e;
using nlohmann::json;

class PagePushes : public WithController {
 protected:
  void SetUp() override {
    if (auto why = playground::Missing(); !why.empty()) GTEST_SKIP() << why;
    std::string error;
    module = playground::Prepare(PLAYGROUND_WORK_DIR, &error);
    ASSERT_FALSE(module.empty()) << error;
    host = fake_controller::UniqueLoopbackHost();
    FakeController::Options o;
    o.host = host;
    o.autoPublish = true;
    fc = std::make_unique<FakeController>(o);
    port = e2e::FreePort();
  }
  std::string module;
};

TEST_F(PagePushes, PushedMessagesAppearOnThePage) {
  ASSERT_FALSE(fc->Start());
  StartArmgate();
  std::string raw;
  // Until the first push is on the page (at most a minute).
  json r = playground::Browse(PLAYGROUND_WORK_DIR, PLAYGROUND_SCRIPT, port, module, 60000, &raw,
                              "[收到消息] {\"topicHash\":", 4);
  ASSERT_TRUE(r.contains("lines")) << raw;
  EXPECT_EQ(r["sent"].size(), 4u) << raw;
  size_t pushes = 0;
  for (const auto& line : r["lines"]) {
    std::string t = line.get<std::string>();
    if (t.find("[收到消息] {\"topicHash\":") != std::string::npos) ++pushes;
  }
  EXPECT_GT(pushes, 0u) << raw << "\n" << proc->Stderr();
  EXPECT_LE(r["lines"].size(), 20u);
  EXPECT_EQ(fc->RequestsFor("/rpc/publish/addTopic").size(), 1u);
}

}  // namespace
