// The one reader of outside JSON text: the number -0 keeps its sign on every
// road, within the same pass that bounds the nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "selvane/web_service/json_limits.h"

namespace ws = selvane::web_service;

namespace {

std::string Nested(size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// What a read gives, written so that a double's sign and kind show: "-0.0"
// for the double -0, "0" for the integer 0; "fail" when the read fails.
std::string Read(const std::string& text, ws::JSONExtent extent) {
  nlohmann::json v = "untouched";
  std::string err;
  if (!ws::ReadJSON(text, extent, &v, &err)) {
    EXPECT_EQ(v, "untouched") << text;
    EXPECT_FALSE(err.empty()) << text;
    return "fail";
  }
  return v.dump();
}

TEST(JsonReader, MinusZeroReadsAsTheDoubleMinusZeroAtEveryPlace) {
  using E = ws::JSONExtent;
  struct Case {
    std::string text;
    std::string first;  // the first value only
    std::string whole;  // the whole text as one value
  } cases[] = {
      {"-0", "-0.0", "-0.0"},
      {" \n-0 ", "-0.0", "-0.0"},
      {"0", "0", "0"},
      {"-0.0", "-0.0", "-0.0"},
      {"[-0,0,-0 ,-0]", "[-0.0,0,-0.0,-0.0]", "[-0.0,0,-0.0,-0.0]"},
      {R"({"a":-0,"b":{"c":[-0]}})", R"({"a":-0.0,"b":{"c":[-0.0]}})", R"({"a":-0.0,"b":{"c":[-0.0]}})"},
      // Not the number -0: inside strings, exponent signs, other numbers.
      {R"({"a":"-0","b":"x\"-0","c":"\\","d":-0})", R"({"a":"-0","b":"x\"-0","c":"\\","d":-0.0})",
       R"({"a":"-0","b":"x\"-0","c":"\\","d":-0.0})"},
      {"[1e-0,1E-0,-0.5,-0e1,-1,-10]", "[1.0,1.0,-0.5,-0.0,-1,-10]", "[1.0,1.0,-0.5,-0.0,-1,-10]"},
      // After the first value: not read by the first-value reader, refused by the whole-text one.
      {"[-0] -0", "[-0.0]", "fail"},
      {"-0 [", "-0.0", "fail"},
      {"\xEF\xBB\xBF[-0]", "[-0.0]", "[-0.0]"},
      // Malformed texts stay malformed.
      {"-", "fail", "fail"},
      {"[-0", "fail", "fail"},
      {"[-01]", "fail", "fail"},
      {"[--0]", "fail", "fail"},
      // The nesting bound holds with a -0 inside.
      {Nested(256, "-0"), Nested(256, "-0.0"), Nested(256, "-0.0")},
      {Nested(257, "-0"), "fail", "fail"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.text, E::FirstValue), c.first) << c.text.substr(0, 40);
    EXPECT_EQ(Read(c.text, E::WholeText), c.whole) << c.text.substr(0, 40);
  }
  nlohmann::json v;
  std::string err;
  ASSERT_TRUE(ws::ParseFirstValue(std::string("{\"v\":-0}"), &v, &err)) << err;
  ASSERT_TRUE(v["v"].is_number_float());
  EXPECT_TRUE(std::signbit(v["v"].get<double>()));
}

TEST(JsonReader, TooDeepReadsFailWithTheirOwnReason) {
  nlohmann::ordered_json v = 1;
  std::string err;
  EXPECT_FALSE(ws::ReadJSON(Nested(100000, "-0"), ws::JSONExtent::FirstValue, &v, &err));
  EXPECT_EQ(err, "json: nesting too deep");
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(ws::ReadJSON(Nested(3, ""), ws::JSONExtent::WholeText, &v, &err, 3));
  EXPECT_FALSE(ws::ReadJSON(Nested(4, ""), ws::JSONExtent::WholeText, &v, &err, 3));
}

TEST(JsonReader, TheScanFindsMinusZeroOnlyInTheFirstValue) {
  struct Case {
    std::string text;
    std::vector<size_t> at;
  } cases[] = {
      {"-0", {0}},
      {"[0,-0,\"-0\",-0]", {3, 11}},
      {"[-0] -0", {1}},
      {"\"-0\" -0", {}},
      {"-0.5", {}},
      {"[1e-0,1E-0]", {}},
  };
  for (const auto& c : cases) {
    ws::JSONScan s = ws::ScanJSON(c.text);
    EXPECT_TRUE(s.withinNesting) << c.text;
    EXPECT_EQ(s.negativeZeros, c.at) << c.text;
  }
  EXPECT_EQ(ws::WithSignedZeros("[0,-0,-0]", {3, 6}), "[0,-0.0,-0.0]");
}

}  // namespace
