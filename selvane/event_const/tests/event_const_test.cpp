/*
 * Checks the alarm list parser on texts held in memory, and the start-up step on files in a real
 * folder. The parser test needs no folder. The start-up tests point TMPDIR at a folder of their
 * own, where the embedded files are unpacked before Init fills the process-wide EventConst or ends
 * the process.
 */
#include "selvane/event_const/event_const.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "selvane/embed/embed.h"
#include "toolbelt/logger/logger.h"

namespace fs = std::filesystem;
using namespace selvane;

namespace {

TEST(AlarmList, LineTable) {
  struct Case {
    const char* what;
    std::string text;
    event_const::AlarmTable want;
    bool ok = true;
  };
  // The comment in the first case holds an = and is still passed over, because the # is looked for
  // after trimming. 70000 characters exceed the limit of 65536, so B is not read while A stays.
  // The unclosed list fails inside the YAML parser, the nested mapping at the check of the value's
  // kind.
  const Case cases[] = {
      {"assignments, comments, class line",
       "from x import y\nclass __alarms:\n    \"\"\"doc\"\"\"\n    # 注释 a = b System-0001\n    A = \"0000000C00010001\"\n"
       "ALARMS = __alarms()\n",
       {{"A", "0000000C00010001"}, {"ALARMS", "__alarms()"}}},
      {"two equals signs: the rest is the text", "K = a = b\n", {{"K", "a = b"}}},
      {"a line without = between assignments", "A = \"1\"\njust words\nB = \"2\"\n", {{"A", "1"}, {"B", "2"}}},
      {"an unquoted number stays its text", "N = 0001\n", {{"N", "0001"}}},
      {"empty value", "E =\n", {{"E", ""}}},
      {"nothing at all", "# only comments\n", {}},
      {"a line over 64 KiB ends the reading",
       "A = \"1\"\nX = \"" + std::string(70000, 'x') + "\"\nB = \"2\"\n", {{"A", "1"}}},
      {"not a mapping", "A = [1, 2\n", {}, false},
      {"a nested value", "A = {b: c}\n", {}, false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    event_const::AlarmTable t;
    toolbelt::Error e = event_const::ParseAlarmList(in, t);
    EXPECT_EQ(e.IsNil(), c.ok) << c.what << ": " << e.Text();
    if (c.ok) {
      EXPECT_EQ(t, c.want) << c.what;
    }
  }
}

class AlarmInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style gtest runs the test anew in a child process for a death test, SetUp included.
    // The child inherits TMPDIR, so its folder lies inside the parent's and goes with the parent's
    // TearDown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    base_ = fs::temp_directory_path() / ("alarm-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(base_);
    setenv("TMPDIR", base_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(base_);
  }
  fs::path base_;
};

TEST_F(AlarmInit, EmbeddedListLoads) {
  ASSERT_TRUE(embed::InitEmbed("py").IsNil());
  event_const::Init();
  const auto& t = event_const::EventConst;
  EXPECT_EQ(t.at("STATUS_SERVER_EXIT"), "0000000C00010001");
  EXPECT_EQ(t.at("TP_RESET"), "0000000200010008");
  EXPECT_EQ(t.at("VERIFY_CONTROLLER_VERSION"), "0000000C00010003");
  EXPECT_EQ(t.at("ALARMS"), "__alarms()");
  EXPECT_EQ(t.size(), 4u);
  for (const auto& [name, code] : t) {
    // ALARMS is assigned a call, not a code, so the 16-digit check does not apply.
    if (name == "ALARMS") continue;
    EXPECT_EQ(code.size(), 16u) << name;
    EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
  }
}

TEST_F(AlarmInit, MissingFileIsFatalBadListIsPanic) {
  // Must come before the unpacking, while the file is still missing.
  EXPECT_EXIT(event_const::Init(), ::testing::ExitedWithCode(1), "FATA.*event_const.py");
  ASSERT_TRUE(embed::InitEmbed("py").IsNil());
  std::ofstream(embed::GetEmbedDir("py") + "/event_const.py") << "A = [1,\n";
  EXPECT_EXIT(toolbelt::logger::RunMain([] {
                event_const::Init();
                return 0;
              }),
              ::testing::ExitedWithCode(2), "PANI.*yaml.*\npanic: yaml");
}

}  // namespace
