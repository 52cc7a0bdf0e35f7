#include "toolbelt/stringutil/stringutil.h"

#include <gtest/gtest.h>

TEST(CamelString, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"tp", "Tp"},       {"pc", "Pc"},         {"controller", "Controller"}, {"foo_bar", "FooBar"},
      {"Foo_bar", "FooBar"}, {"foo__bar", "Foo_Bar"}, {"_foo", "_Foo"},           {"TP", "TP"},
      {"1abc", "1Abc"},   {"", ""},             {"a_", "A_"},                 {"a_B", "A_B"},
      {"中_a", "中_A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toolbelt::stringutil::CamelString(in), want) << in;
}
