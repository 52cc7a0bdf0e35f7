/*
 * Checks the time parsing and printing, the loading of index tables, the level tables, the cache
 * and the prepared state. All but the last test work on values they build themselves. The last one
 * reads the process-wide state, which is prepared from the environment once, so it sets the
 * variables before its first Get.
 */
#include "selvane/event_history/event_history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "toolbelt/logger/logger.h"

using namespace selvane::event_history;
using nlohmann::json;

namespace {

TEST(EventLevels, ThirteenPairsBothWays) {
  LogLevelTables t = MakeLogLevel();
  ASSERT_EQ(t.Level.size(), 13u);
  ASSERT_EQ(t.Name.size(), 13u);
  EXPECT_EQ(t.Level.at("ALL"), 0);
  EXPECT_EQ(t.Level.at("PAUSE-G"), 4);
  EXPECT_EQ(t.Level.at("WARNING"), 12);
  EXPECT_EQ(t.Name.at(7), "SERV01");
  for (const auto& [name, n] : t.Level) EXPECT_EQ(t.Name.at(n), name);
}

TEST(LogMap, CountTable) {
  struct Case {
    json file;
    int64_t want;
  };
  // The count is the largest index plus one, and the largest is taken as 0 at least: 3 and 7 give
  // 8, -5 gives 1, and so does an empty table. The index 9 sits under a key that is no time and is
  // ignored, which leaves 2 and a count of 3.
  const Case cases[] = {
      {json::object(), 0},
      {{{"time", json::object()}}, 1},
      {{{"time", {{"2025-01-01T00:00:00Z", 3}, {"2025-01-01T00:00:01Z", 7}}}}, 8},
      {{{"time", {{"2025-01-01T00:00:00Z", -5}}}}, 1},
      {{{"time", {{"not a time", 9}, {"2025-01-01T00:00:00+08:00", 2}}}}, 3},
  };
  for (const auto& c : cases) {
    LOG_MAP m;
    m.LoadFile(c.file);
    EXPECT_EQ(m.Count(), c.want) << c.file.dump();
  }
}

TEST(LogMap, LoadsTimesAndLevels) {
  LOG_MAP m;
  m.LoadFile({{"max_time", "2025-10-15T10:40:38.5+08:00"},
              {"min_time", "garbage"},
              {"level", {{"INFO", {1, 2}}, {"SYSTEM", json::array()}}},
              {"time", {{"2025-10-15T02:40:38Z", 0}}}});
  ASSERT_TRUE(m.MaxTime.has_value());
  EXPECT_FALSE(m.MinTime.has_value());
  // The offset is printed twice because a numeric offset brings no zone name.
  EXPECT_EQ(FormatTime(*m.MaxTime), "2025-10-15 10:40:38.5 +0800 +0800");
  EXPECT_EQ(m.Level.at("INFO"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(m.Time->begin()->second, 0);
}

TEST(LogMap, WrongKindsAbort) {
  // Each entry breaks another rule: level not an object, a level holding a fraction, time not an
  // object, an index that is no integer.
  const json cases[] = {
      {{"level", 5}},
      {{"level", {{"INFO", {1.5}}}}},
      {{"time", json::array()}},
      {{"time", {{"2025-10-15T02:40:38Z", "x"}}}},
  };
  for (const auto& c : cases) {
    LOG_MAP m;
    EXPECT_THROW(m.LoadFile(c), toolbelt::logger::PanicError) << c.dump();
  }
}

TEST(Rfc3339, ParseTable) {
  struct Case {
    const char* in;
    bool ok;
    const char* formatted;
  };
  // Refused are, in order, 29 February in a common year, a blank for the T, a missing zone, hour
  // 24 and a point without digits.
  const Case cases[] = {
      {"2025-10-15T10:40:38Z", true, "2025-10-15 10:40:38 +0000 UTC"},
      {"2025-10-15T10:40:38.120Z", true, "2025-10-15 10:40:38.12 +0000 UTC"},
      {"2025-10-15T10:40:38-05:30", true, "2025-10-15 10:40:38 -0530 -0530"},
      {"2024-02-29T00:00:00Z", true, "2024-02-29 00:00:00 +0000 UTC"},
      {"2025-02-29T00:00:00Z", false, ""},
      {"2025-10-15 10:40:38Z", false, ""},
      {"2025-10-15T10:40:38", false, ""},
      {"2025-10-15T24:00:00Z", false, ""},
      {"2025-10-15T10:40:38.Z", false, ""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    EXPECT_EQ(t.has_value(), c.ok) << c.in;
    if (t) {
      EXPECT_EQ(FormatTime(*t), c.formatted);
    }
  }
}

TEST(LogInfo, StringForm) {
  LOG_INFO i;
  i.Time = *ParseRFC3339("2025-10-15T10:40:38Z");
  i.Code = "0000000C00010001";
  i.Params = {"a", "b"};
  EXPECT_EQ(i.String(), "LOG_INFO: 2025-10-15 10:40:38 +0000 UTC: 0000000C00010001 a b ");
}

TEST(Lru, EvictsLeastRecentlyUsed) {
  Lru<std::string, int> c(2);
  c.Add("a", 1);
  c.Add("b", 2);
  // This Get makes "a" the most recent entry, so adding "c" to the full cache pushes out "b",
  // although "a" was added first.
  ASSERT_NE(c.Get("a"), nullptr);
  c.Add("c", 3);
  EXPECT_EQ(c.Get("b"), nullptr);
  EXPECT_EQ(*c.Get("a"), 1);
  EXPECT_EQ(c.Len(), 2u);
}

TEST(EventHistoryInit, StateAsPrepared) {
  setenv("ROBOT_DATA_PREFIX", "/data", 1);
  setenv("TZ", "Asia/Shanghai", 1);
  State& s = Get();
  EXPECT_EQ(s.FileManager.RobotDataPath, "/data");
  EXPECT_EQ(s.EventHistoryPath, "/data/robot_data/event_history");
  EXPECT_NE(s.TpConfigPath.find("app_server/tp_config"), std::string::npos);
  EXPECT_EQ(s.MaxSize, 262144000);
  EXPECT_EQ(s.CleanSize, 249036800);
  EXPECT_EQ(s.Cache.RegionSize, 10000);
  EXPECT_EQ(s.Cache.LruCache->Size(), 20000u);
  EXPECT_EQ(s.Time.tz, "Asia/Shanghai");
  EXPECT_EQ(s.LogLevel.Level.size(), 13u);
}

}  // namespace
