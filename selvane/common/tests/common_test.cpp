/*
 * Checks how JSON members become typed constants, what partial or malformed documents do, and how
 * failed reads end. The first three tests use local tables and so stay independent; the death test
 * reads the global NetConfig, which nothing here fills.
 */
#include "selvane/common/common.h"

#include <gtest/gtest.h>

#include "toolbelt/logger/logger.h"

using namespace selvane::common;

namespace {

TEST(Constants, KindsAreConverted) {
  ConstTable c, n;
  ASSERT_TRUE(LoadConstantsText(R"({"const": {"B": true, "I": 7, "F": 5600.7, "NEG": -2.9, "S": "x",
      "L": ["a", 1, 2.5, true], "T": {"k": 1, "s": "v"}, "N": null},
      "net_config": {"CONTROLLER_REQ_PORT": 5600.7}, "other": 1})",
                                c, n)
                  .IsNil());
  EXPECT_TRUE(MustBool(c, "B"));
  EXPECT_EQ(MustInt(c, "I"), 7);
  EXPECT_EQ(MustInt(c, "F"), 5600);
  EXPECT_EQ(MustInt(c, "NEG"), -2);  // toward zero
  EXPECT_EQ(MustText(c, "S"), "x");
  EXPECT_EQ(c.at("L").AsList(), (std::vector<std::string>{"a", "1", "2.5", "true"}));
  EXPECT_EQ(MustInt(c.at("T").AsTable(), "k"), 1);
  EXPECT_EQ(c.at("T").String(), "map[k:1 s:v]");
  // A null member is stored with kind None, so Find tells it apart from a missing key.
  ASSERT_NE(Find(c, "N"), nullptr);
  EXPECT_EQ(Find(c, "N")->kind(), ConstValue::Kind::None);
  EXPECT_EQ(MustInt(n, "CONTROLLER_REQ_PORT"), 5600);
  EXPECT_EQ(toolbelt::Sprintf("ws://h:%v", n.at("CONTROLLER_REQ_PORT")), "ws://h:5600");
}

TEST(Constants, MissingSectionLeavesTableEmptyBadTextIsError) {
  // The old entry shows that loading replaces a table's contents even when its section is absent.
  ConstTable c{{"old", ConstValue::Int(1)}}, n;
  ASSERT_TRUE(LoadConstantsText(R"({"net_config": {"A": 1}})", c, n).IsNil());
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(n.size(), 1u);
  EXPECT_FALSE(LoadConstantsText("[1,2]", c, n).IsNil());
  EXPECT_FALSE(LoadConstantsText("{", c, n).IsNil());
  EXPECT_FALSE(LoadConstantsFile("/nonexistent/common_constants_def.json", c, n).IsNil());
}

TEST(Constants, WrongKindOrMissingKeyPanicsWithoutLogLine) {
  ConstTable c{{"S", ConstValue::Text("x")}};
  struct Case {
    std::function<void()> read;
    std::string text;
  };
  const Case cases[] = {
      {[&] { MustInt(c, "S"); }, "constant is string, not int"},
      {[&] { MustText(c, "NOPE"); }, "constant NOPE is missing"},
      {[&] { MustBool(c, "S"); }, "not bool"},
  };
  for (const auto& cs : cases) {
    try {
      cs.read();
      // ADD_FAILURE records the miss without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no panic";
    } catch (const toolbelt::logger::PanicError& p) {
      EXPECT_NE(p.Message().find(cs.text), std::string::npos) << p.Message();
    }
  }
}

TEST(ConstantsDeath, MissingConstantEndsWithStatusTwo) {
  // The threadsafe style starts the test binary afresh for the child and does not simply continue
  // from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // RunMain is what turns the escaping panic into exit status 2 and the message on stderr that the
  // pattern matches.
  EXPECT_EXIT(toolbelt::logger::RunMain([]() -> int { return static_cast<int>(MustInt(NetConfig, "ARMGATE_PORT")); }),
              ::testing::ExitedWithCode(2), "panic: .*ARMGATE_PORT");
}

}  // namespace
