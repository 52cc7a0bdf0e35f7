// The WebSocket test page in headless Chromium (Debian's chromium driven by
// playwright-core from npm). The page's client module is the file published
// in the npm package partysocket@1.1.4, served in place of the CDN; the
// controller side is a recording stand-in that answers every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <thread>

#include "selvane/web_service/tests/peer_util.h"
#include "armgate/tests/fakes.h"
#include "armgate/nodes/armgate/playground.h"
#include "armgate/tests/playground_env.h"
#include "selvane/common/common.h"
#include "toolbelt/logger/logger.h"
#include "selvane/web_service/testing.h"

using ServiceHooks = selvane::web_service::testing::WebServiceHooks;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Answers each command with {"echo": cmd}; after addTrackingTopic it pushes
// 30 more messages, so the page has to drop old lines.
struct EchoSub : armgate_test::FakeSub {
  toolbelt::Error ProcessRequest(const std::shared_ptr<selvane::web_service::WSClient>& c, const std::string& cmd,
                                 const nlohmann::json& param, std::optional<nlohmann::ordered_json>* value) override {
    {
      std::lock_guard lk(mu);
      requests.emplace_back(cmd, param);
    }
    *value = nlohmann::ordered_json{{"echo", cmd}};
    if (cmd == "addTrackingTopic") {
      std::thread([c] {
        for (int i = 0; i < 30; ++i) c->WriteJSON(nlohmann::ordered_json{{"push", i}});
      }).detach();
    }
    return {};
  }
};

class Playground : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = playground::Missing(); !why.empty()) GTEST_SKIP() << why;
    work = PLAYGROUND_WORK_DIR;
    std::string error;
    module = playground::Prepare(work, &error);
    ASSERT_FALSE(module.empty()) << error;
    toolbelt::logger::Default().SetOutputEnabled(false);
    selvane::common::NetConfig["ARMGATE_PORT"] = selvane::common::ConstValue::Int(0);
    node = armgate::Armgate::New("", 0, armgate_test::Links(std::make_shared<armgate_test::FakeReq>(), sub));
    ASSERT_FALSE(ServiceHooks::ListenInBackground(node->Service()));
  }
  void TearDown() override { toolbelt::logger::Default().SetOutputEnabled(true); }

  // Waits until a log line or console message holds untilText and minSent
  // frames went out (at most a minute).
  json Browse(const std::string& moduleFile, const std::string& untilText, int minSent = 0) {
    std::string raw;
    json r = playground::Browse(work, PLAYGROUND_SCRIPT, ServiceHooks::BoundPort(node->Service()), moduleFile, 60000, &raw,
                                untilText, minSent);
    EXPECT_TRUE(r.contains("lines")) << raw;
    return r;
  }

  std::string work, module;
  std::shared_ptr<EchoSub> sub = std::make_shared<EchoSub>();
  std::unique_ptr<armgate::Armgate> node;
};

TEST_F(Playground, ConnectsAndSendsTheFourSampleCommands) {
  // Line 35 is the last one: the connect line, 4 answers and 30 pushes.
  json r = Browse(module, "35 [", 4);
  std::string wsUrl = "ws://127.0.0.1:" + std::to_string(ServiceHooks::BoundPort(node->Service())) + "/ws";
  EXPECT_EQ(r.value("title", ""), "Armgate");
  ASSERT_GE(r["sockets"].size(), 1u) << r.dump();
  EXPECT_EQ(r["sockets"][0], wsUrl);
  ASSERT_EQ(r["sent"].size(), 4u) << r.dump();
  const char* cmds[] = {"addTopic", "addRegTopic", "addIoTopic", "addTrackingTopic"};
  for (size_t i = 0; i < 4; ++i) {
    json m = json::parse(r["sent"][i].get<std::string>());
    EXPECT_EQ(m["cmd"], cmds[i]);
    double h = m["param"]["topicHash"].get<double>();
    EXPECT_TRUE(h >= 0 && h <= 16777214 && h == static_cast<double>(static_cast<int64_t>(h))) << h;
    EXPECT_EQ(m["param"]["subscribeFrequency"], 200);
  }
  json s0 = json::parse(r["sent"][0].get<std::string>())["param"];
  EXPECT_EQ(s0["subPaths"], json::array({"/publish/controller/RobotStatus"}));
  json s1 = json::parse(r["sent"][1].get<std::string>())["param"];
  EXPECT_EQ(s1["regType"], "R");
  EXPECT_EQ(s1["regIds"], json::array({1}));
  json s2 = json::parse(r["sent"][2].get<std::string>())["param"];
  EXPECT_EQ(s2["subList"], json::parse(R"([{"ioType":"DI","ioId":1},{"ioType":"DO","ioId":2}])"));
  json s3 = json::parse(r["sent"][3].get<std::string>())["param"];
  EXPECT_EQ(s3["trackingIds"], json::array({1}));

  // 1 connect line + 4 answers + 30 pushes: only the last 20 stay, numbered on.
  // The pushes start while the last command is answered, so that answer may
  // come among them; the last push is one of the last two lines.
  ASSERT_EQ(r["lines"].size(), 20u) << r.dump();
  std::string last = r["lines"][19];
  EXPECT_EQ(last.rfind("35 [", 0), 0u) << last;
  size_t lastPush = 0;
  for (size_t i = 0; i < 20; ++i) {
    if (r["lines"][i].get<std::string>().find("] [收到消息] {\"push\":29}") != std::string::npos) lastPush = i;
  }
  EXPECT_GE(lastPush, 18u) << r.dump();
  // "16 [YYYY-MM-DD hh:mm:ss.mmm] [收到消息] ..."
  std::string first = r["lines"][0];
  const std::string shape = "16 [dddd-dd-dd dd:dd:dd.ddd] [收到消息] ";
  ASSERT_GE(first.size(), shape.size()) << first;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i]))) << first;
    } else {
      EXPECT_EQ(first[i], shape[i]) << first;
    }
  }
  std::lock_guard lk(sub->mu);
  EXPECT_EQ(sub->requests.size(), 4u);
}

TEST_F(Playground, AlteredModuleIsRefused) {
  std::string altered = work + "/altered_" + std::to_string(::getpid()) + ".mjs";
  fs::copy_file(module, altered, fs::copy_options::overwrite_existing);
  std::ofstream(altered, std::ios::app) << "\n// altered\n";
  json r = Browse(altered, "integrity");
  fs::remove(altered);
  EXPECT_TRUE(r["sockets"].empty()) << r.dump();
  EXPECT_TRUE(r["lines"].empty()) << r.dump();
  EXPECT_NE(r["console"].dump().find("integrity"), std::string::npos) << r.dump();
}

}  // namespace
