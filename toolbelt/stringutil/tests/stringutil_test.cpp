/*
 * Tests the name conversion and the UTF-8 helpers with tables of input and expected result, the
 * invalid sequences chosen so that each breaks a different decoding rule.
 */
#include "toolbelt/stringutil/stringutil.h"
#include "toolbelt/stringutil/utf8.h"

#include <gtest/gtest.h>

TEST(CamelString, Table) {
  // Digits and non-ASCII bytes do not count as a first letter, so 1abc becomes 1Abc and the
  // underscore in 中_a stays.
  const std::pair<const char*, const char*> cases[] = {
      {"tp", "Tp"},       {"pc", "Pc"},         {"controller", "Controller"}, {"foo_bar", "FooBar"},
      {"Foo_bar", "FooBar"}, {"foo__bar", "Foo_Bar"}, {"_foo", "_Foo"},           {"TP", "TP"},
      {"1abc", "1Abc"},   {"", ""},             {"a_", "A_"},                 {"a_B", "A_B"},
      {"中_a", "中_A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toolbelt::stringutil::CamelString(in), want) << in;
}

TEST(UTF8, Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"abc", true},
      {"é机🙂", true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\x80", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // stray continuation
      {"\xE6\x9C", false},          // cut short
      {"\xF0\x9F\x99\x82", true},
  };
  for (const auto& [s, valid] : cases) EXPECT_EQ(toolbelt::stringutil::ValidUTF8(s), valid) << s;
  // Three bad bytes give three replacements. The literal is split before b, which would otherwise
  // be read as part of the hex escape.
  EXPECT_EQ(toolbelt::stringutil::ToValidUTF8("a\xFF\xE6\x9C" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(toolbelt::stringutil::ToValidUTF8("机"), "机");
  char32_t r = 0;
  EXPECT_EQ(toolbelt::stringutil::DecodeRune("\xF0\x9F\x99\x82", 0, &r), 4u);
  EXPECT_EQ(r, U'\U0001F642');
}
