/*
 * Pins the exact text that Sprintf and Sprint produce for each kind of argument. Most tests fill a
 * table of got and want pairs, so the formatting happens while the array is built and the loop
 * just compares. EXPECT_EQ lets the loop go on after a mismatch, so one run shows all failing
 * rows.
 */
#include "toolbelt/logger/format.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using toolbelt::Sprint;
using toolbelt::Sprintf;

namespace {

// Has no operator<<, so it can be printed only through makeArg's HasString branch.
struct Stringer {
  std::string String() const { return "S!"; }
};

TEST(Sprintf, IntegersWidthsAndFlags) {
  struct Case {
    std::string got, want;
  };
  // The sign counts toward the width: -1 under %08x is a minus and seven digits. uint8_t prints as
  // a number, while char has its own kind that prints as a character under %v and as 97 under %d.
  const Case cases[] = {
      {Sprintf("%d", 42), "42"},
      {Sprintf("%d", -42), "-42"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%+d %+d", 5, -5), "+5 -5"},
      {Sprintf("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {Sprintf("%016X", uint64_t{0xC00010001}), "0000000C00010001"},
      {Sprintf("%08x", -1), "-0000001"},
      {Sprintf("%d", INT64_MIN), "-9223372036854775808"},
      {Sprintf("%d", UINT64_MAX), "18446744073709551615"},
      {Sprintf("%o %b", 8, 5), "10 101"},
      {Sprintf("%.3d", 7), "007"},
      {Sprintf("%v", uint8_t{200}), "200"},
      {Sprintf("%c", 0x4E2D), "中"},
      {Sprintf("%v %d", 'a', 'a'), "a 97"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, FloatsAsGoPrintsThem) {
  struct Case {
    std::string got, want;
  };
  // %v changes to exponent form between 123456 and 1e6, and between 0.0001 and 0.00001. The 1.0f /
  // 3.0f row needs the separate float kind: shortest digits for the widened double would be longer
  // than 0.33333334. %.0f of 2.5 gives 2 because the tie goes to the even digit.
  const Case cases[] = {
      {Sprintf("%v", 1.0), "1"},
      {Sprintf("%v", 0.1), "0.1"},
      {Sprintf("%v", 123456.0), "123456"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%v", 1234567.0), "1.234567e+06"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%v", -2.5), "-2.5"},
      {Sprintf("%v", 0.0), "0"},
      {Sprintf("%v", 1.0f / 3.0f), "0.33333334"},
      {Sprintf("%f", 3.14159), "3.141590"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%.0f", 2.5), "2"},
      {Sprintf("%8.3f|%-8.3f|%08.3f", 3.14159, 3.14159, -3.14159), "   3.142|3.142   |-003.142"},
      {Sprintf("%e", 1234.5678), "1.234568e+03"},
      {Sprintf("%g", 100000000.0), "1e+08"},
      {Sprintf("%.3g", 1e10), "1e+10"},
      {Sprintf("%.3g", 3.14159), "3.14"},
      {Sprintf("%v %v %v", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               std::nan("")),
       "+Inf -Inf NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, TextsBoolsQuotes) {
  std::string s = "abc";
  std::string_view sv = "view";
  // A null const char* matches the text branch of makeArg, which must test for null before it
  // builds a string_view.
  const char* nul = nullptr;
  struct Case {
    std::string got, want;
  };
  // The "\x01\xff" row passes its length explicitly and shows that a byte which is not valid UTF-8
  // is escaped by value. %x on a text prints its bytes, so "hi" becomes 6869.
  const Case cases[] = {
      {Sprintf("%s-%v-%s", s, sv, "lit"), "abc-view-lit"},
      {Sprintf("[%6s][%-6s]", "ab", "ab"), "[    ab][ab    ]"},
      {Sprintf("[%4s]", "中文"), "[  中文]"},  // widths count code points
      {Sprintf("%.2s", "中文字"), "中文"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%q", "a\"b\\c\n\t中"), "\"a\\\"b\\\\c\\n\\t中\""},
      {Sprintf("%q", std::string("\x01\xff", 2)), "\"\\x01\\xff\""},
      {Sprintf("%x", "hi"), "6869"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v", nul), "<nil>"},
      {Sprintf("%v", Stringer{}), "S!"},
      {Sprintf("%v", std::vector<int>{1, 2, 3}), "[1 2 3]"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%v|%v", std::optional<int>(5), std::optional<int>()), "5|<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, ErrorsPlainAndVerbose) {
  toolbelt::Error inner = toolbelt::Error::New("dial failed");
  toolbelt::Error err = toolbelt::Error::Wrap(inner, "connect");
  EXPECT_EQ(Sprintf("%v", err), "connect: dial failed");
  EXPECT_EQ(Sprintf("%s", err), "connect: dial failed");
  EXPECT_EQ(Sprintf("%v", toolbelt::Error()), "<nil>");
  std::string verbose = Sprintf("%+v", err);
  EXPECT_EQ(verbose, err.Verbose());
  // Without this check, the comparison above would also pass if Verbose() merely returned the
  // plain text.
  EXPECT_NE(verbose, err.Text());
  EXPECT_EQ(Sprintf("%+d", 3), "+3");  // '+' keeps its meaning for numbers
}

TEST(Sprintf, DurationsAsGoWritesThem) {
  struct Case {
    std::string got, want;
  };
  // makeArg converts every duration to nanoseconds first, so microseconds(1000) prints as 1ms and
  // %d shows the raw count. 3723500ms is 3600 s + 120 s + 3.5 s, hence 1h2m3.5s; smaller units
  // stay even when zero, as in 2h0m0s.
  const Case cases[] = {
      {Sprintf("%v", 0s), "0s"},
      {Sprintf("%v", 1ns), "1ns"},
      {Sprintf("%v", 1500ns), "1.5µs"},
      {Sprintf("%v", 1234567ns), "1.234567ms"},
      {Sprintf("%v", 2500ms), "2.5s"},
      {Sprintf("%v", 90s), "1m30s"},
      {Sprintf("%v", 2h), "2h0m0s"},
      {Sprintf("%v", 3723500ms), "1h2m3.5s"},
      {Sprintf("%v", -1500ms), "-1.5s"},
      {Sprintf("%v", std::chrono::microseconds(1000)), "1ms"},
      {Sprintf("%d", 1500ns), "1500"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A mismatch affects just its own verb: in the second check the first %d still prints 1 before the
// marker.
TEST(Sprintf, MismatchesAreMarkedNotCrashing) {
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Sprintf("%d", 1, 2), "1%!(EXTRA int=2)");
  EXPECT_EQ(Sprintf("abc%"), "abc%!(NOVERB)");
  EXPECT_EQ(Sprintf("%t", 1), "%!t(int=1)");
}

TEST(Sprint, BlankOnlyBetweenTwoNonTexts) {
  // Six values give one blank, between 1 and 2; 3.5 follows the text "c" directly.
  EXPECT_EQ(Sprint("a", 1, 2, "b", "c", 3.5), "a1 2bc3.5");
  // An Error counts as a non-text even though it prints as words, so a blank follows it.
  EXPECT_EQ(Sprint(toolbelt::Error::New("e"), 1), "e 1");
  EXPECT_EQ(Sprint(), "");
}

}  // namespace
