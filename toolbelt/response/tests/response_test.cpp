/*
 * Pins the exact bytes of the response envelope and of the JSON writer beneath it. The envelope
 * tests go through Encode, including its fallback for values JSON cannot hold. The text tests call
 * the writer directly, so a failure there points at number or string layout and not at the
 * envelope.
 */
#include "toolbelt/response/json_text.h"
#include "toolbelt/response/response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;
using nlohmann::ordered_json;
using toolbelt::response::AppendJSON;
using toolbelt::response::Encode;

namespace {

// A failed write is reported with its error text, and the partial output is still returned for the
// caller's comparison.
std::string text(const json& v) {
  std::string out, err;
  EXPECT_TRUE(AppendJSON(out, v, &err)) << err;
  return out;
}

TEST(Envelope, BytesForEachKindOfResult) {
  struct Case {
    toolbelt::response::VorneticResponse r;
    const char* want;
  } cases[] = {
      {toolbelt::response::Success("pong"), R"({"statusCode":1000,"param":{"result":"pong"}})"},
      {toolbelt::response::Success(true), R"({"statusCode":1000,"param":{"result":true}})"},
      {toolbelt::response::Success(json::array()), R"({"statusCode":1000,"param":{"result":[]}})"},
      {toolbelt::response::Success(nullptr), R"({"statusCode":1000,"param":{"result":null}})"},
      {toolbelt::response::Failure("RPC路径未找到: /rpc/x"),
       R"({"statusCode":1001,"param":{"result":"RPC路径未找到: /rpc/x"}})"},
      // Map members come out in ascending key order, nested maps too.
      {toolbelt::response::Success(json{{"z", 1}, {"header", {{"time", "12"}, {"errorCode", "0"}}}, {"a", json::array()}}),
       R"({"statusCode":1000,"param":{"result":{"a":[],"header":{"errorCode":"0","time":"12"},"z":1}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.r), c.want);
}

// The bad number sits inside an object or an array, so its error must travel out of the nested
// value. The half-written success text is dropped and the status changes from 1000 to 1001.
TEST(Envelope, UnencodableResultBecomesFailure) {
  json bad = {{"v", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(Encode(toolbelt::response::Success(bad)),
            R"({"statusCode":1001,"param":{"result":"json: unsupported value: NaN"}})");
  json inf = json::array({-std::numeric_limits<double>::infinity()});
  EXPECT_EQ(Encode(toolbelt::response::Success(inf)),
            R"({"statusCode":1001,"param":{"result":"json: unsupported value: -Inf"}})");
}

// The cases sit on both sides of the layout limits. 1e20 has its decimal point after 21 digits and
// stays plain, while 1e21 needs 22 and takes an exponent. 1.25e-6 gets five zeros after the point,
// but 9.99e-7 would need six and takes an exponent. The last two cases are integers and keep all
// their digits, as they never pass through a double.
TEST(JSONText, Numbers) {
  struct Case {
    json v;
    const char* want;
  } cases[] = {
      {json(0.0), "0"},
      {json(-0.0), "-0"},
      {json(5.0), "5"},
      {json(1.5), "1.5"},
      {json(0.1), "0.1"},
      {json(100000000.0), "100000000"},
      {json(123456789012345678.0), "123456789012345680"},
      {json(1e20), "100000000000000000000"},
      {json(1e21), "1e+21"},
      {json(1.5e300), "1.5e+300"},
      {json(0.000001), "0.000001"},
      {json(0.0000001), "1e-7"},
      {json(-2.5e-10), "-2.5e-10"},
      {json(1.0 / 3), "0.3333333333333333"},
      {json(1.25e-6), "0.00000125"},
      {json(9.99e-7), "9.99e-7"},
      {json(5e-324), "5e-324"},
      {json(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {json(9007199254740993.0), "9007199254740992"},
      {json(1152921504606846976.0), "1152921504606847000"},  // 2^60: shortest digits, not the exact value
      {json(int64_t{-42}), "-42"},
      {json(uint64_t{18446744073709551615u}), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.v), c.want) << c.want;
}

// Widening to double first would show 0.1f as 0.10000000149011612. 16777217 has no float of its
// own and is already 16777216 when it reaches the writer.
TEST(JSONText, FloatsShortestAsFloat) {
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"},      {1.1f, "1.1"},      {16777217.0f, "16777216"}, {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-7"},    {1e-45f, "1e-45"},  {100.0f, "100"},           {-0.0f, "-0"},
      {1e-6f, "0.000001"}, {-977132480.0f, "-977132500"}, {1e21f, "1e+21"}, {1e20f, "100000000000000000000"},
  };
  for (const auto& [v, want] : cases) {
    std::string out;
    toolbelt::response::AppendJSONFloat(out, v);
    EXPECT_EQ(out, want) << want;
  }
}

// Each undecodable byte gets its own replacement: e5 announces three bytes but only two are left,
// so e5 and then 81 are replaced singly. DEL and the slash pass unescaped.
TEST(JSONText, StringEscapes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"停止服务", "\"停止服务\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad\xff\xfe end", R"("bad\ufffd\ufffd end")"},
      {"cut\xe5\x81", R"("cut\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is not UTF-8
      {"\x7f", "\"\x7f\""},
      {std::string("a\"\\/\b\f\n\r\t\x1F\x7F é\xC0", 15), "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u001f\x7F é\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text(json(c.in)), c.want) << c.want;
}

// A plain json object would put path before topicHash.
TEST(JSONText, OrderedKeepsInsertionOrder) {
  ordered_json v;
  v["topicHash"] = 7;
  v["path"] = "/p";
  v["values"] = nullptr;
  std::string out;
  ASSERT_TRUE(AppendJSON(out, v));
  EXPECT_EQ(out, R"({"topicHash":7,"path":"/p","values":null})");
}

}  // namespace
