/*
 * Checks the encoding taken from LANG and LC_ALL, and the fatal exit for one that is not accepted.
 * Each case sets both variables first, so nothing carries over from the case before.
 */
#include "selvane/locale/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "toolbelt/logger/logger.h"

namespace {

// A null pointer removes the variable, while "" sets it to an empty value; the table needs both.
void setOrUnset(const char* name, const char* v) {
  if (v == nullptr)
    unsetenv(name);
  else
    setenv(name, v, 1);
}

TEST(Locale, EncodingTable) {
  struct Case {
    const char *lang, *lcAll, *want;
    bool ok;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", nullptr, "UTF-8", true},
      {"C.UTF-8", nullptr, "UTF-8", true},
      {"en_US.utf8", nullptr, "UTF8", false},
      {"en_US.utf-8", nullptr, "UTF-8", true},
      {"en_US.ISO-8859-1", "C.UTF-8", "UTF-8", true},  // LC_ALL wins
      {"en_US.utf8", "", "UTF8", false},                // empty LC_ALL: LANG counts
      {nullptr, nullptr, "UTF-8", true},
      {"C", nullptr, "UTF-8", true},
      {"x.gb2312.extra", nullptr, "GB2312", false},
      {"x.", nullptr, "", false},
  };
  for (const auto& c : cases) {
    setOrUnset("LANG", c.lang);
    setOrUnset("LC_ALL", c.lcAll);
    EXPECT_EQ(selvane::locale::GetEncoding(), c.want) << (c.lang ? c.lang : "-");
    // CheckLocale would end the test process for the other cases, so a death test covers that path
    // in a child.
    if (c.ok) {
      EXPECT_TRUE(selvane::locale::CheckLocale());
    }
  }
}

TEST(LocaleDeath, UnacceptedEncodingIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("LANG", "en_US.utf8", 1);
  unsetenv("LC_ALL");
  EXPECT_EXIT(selvane::locale::CheckLocale(), ::testing::ExitedWithCode(1),
              "FATA.*Encoding check failed! Current encoding: UTF8, Expected \\[UTF-8\\]");
}

}  // namespace
