// Base64, UTF-8 checks, JSON strings and the number formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pbcodec/base64.h"
#include "pbcodec/json_text.h"
#include "pbcodec/utf8.h"

namespace {

TEST(Base64, EncodeRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(pbcodec::Base64Encode(in), want) << in;
    std::string back;
    ASSERT_TRUE(pbcodec::Base64Decode(want, &back)) << want;
    EXPECT_EQ(back, in);
  }
}

TEST(Base64, DecodeVariants) {
  const std::pair<const char*, const char*> ok[] = {
      {"-_8", "\xFB\xFF"}, {"+/8", "\xFB\xFF"}, {"-_8=", "\xFB\xFF"}, {"Zg", "f"}, {"Zm8", "fo"},
  };
  for (const auto& [in, want] : ok) {
    std::string out;
    ASSERT_TRUE(pbcodec::Base64Decode(in, &out)) << in;
    EXPECT_EQ(out, want) << in;
  }
  for (const char* bad : {"Z", "Zg=", "Z===", "Zm9v!", "Zh==", "Zm 9v", "=Zg=", "Zg==Zg=="}) {
    std::string out = "keep";
    EXPECT_FALSE(pbcodec::Base64Decode(bad, &out)) << bad;
    EXPECT_EQ(out, "keep");
  }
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
  for (const auto& [s, valid] : cases) EXPECT_EQ(pbcodec::ValidUTF8(s), valid) << s;
  EXPECT_EQ(pbcodec::ToValidUTF8("a\xFF\xE6\x9C" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(pbcodec::ToValidUTF8("机"), "机");
}

TEST(JSONString, Escapes) {
  std::string out;
  pbcodec::AppendJSONString(&out, std::string("a\"\\/\b\f\n\r\t\x1F\x7F é\xC0", 15));
  EXPECT_EQ(out, "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u001f\x7F é\\ufffd\"");
  out.clear();
  pbcodec::AppendJSONString(&out, "<a href='x'>&\u2028\u2029</a>");
  EXPECT_EQ(out, "\"\\u003ca href='x'\\u003e\\u0026\\u2028\\u2029\\u003c/a\\u003e\"");
}

TEST(NumberFormat, Doubles) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {9.99e-7, "9.99e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(pbcodec::FormatDouble(v), want) << want;
  EXPECT_EQ(pbcodec::FormatDouble(NAN), "NaN");
  EXPECT_EQ(pbcodec::FormatDouble(-INFINITY), "-Inf");
  std::string out = "x";
  EXPECT_FALSE(pbcodec::AppendDouble(&out, INFINITY));
  EXPECT_EQ(out, "x");
}

TEST(NumberFormat, FloatsShortestAsFloat) {
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},      {1.1f, "1.1"},      {16777217.0f, "16777216"}, {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-7"},    {1e-45f, "1e-45"},  {100.0f, "100"},           {-0.0f, "-0"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(pbcodec::FormatFloat(v), want) << want;
}

}  // namespace
