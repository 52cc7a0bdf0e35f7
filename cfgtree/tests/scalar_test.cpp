// Value text: scalar typing, inline groups and lists, escapes, scalar writing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "cfgtree/cfgtree_param_builder.h"
#include "tree_compare.h"

using namespace kro_parameter;
using cfgtest::describe;

namespace {

// Parses one value and renders it with describe, so a table row can check type, tag and content as
// a single string.
std::string valueOf(const std::string& text) {
  ParamBuilder b;
  return describe(b.getParamValueFromString(text));
}

std::string scalarText(ParamValue v) {
  ParamBuilder b;
  return b.dumpScalarToString(v, 0);
}

// What "%0.12f" with trailing zeros cut gives in the C locale.
std::string printfReal(double d) {
  // The longest finite real needs 324 bytes: a sign, 309 integer digits, the point, 12 decimals
  // and the terminating NUL.
  std::vector<char> buf(512);
  std::snprintf(buf.data(), buf.size(), "%0.12f", d);
  std::string s(buf.data());
  // Text such as inf or nan has no point and does not end in 0, so it skips the search for one.
  if (!s.empty() && s.back() == '0') {
    // The cut stops with one decimal left: 2.000000000000 has its point at index 1, so keep goes
    // from 14 down to 3 and leaves 2.0.
    size_t point = s.rfind('.');
    size_t keep = s.size();
    while (keep > point + 2 && s[keep - 1] == '0') --keep;
    s.resize(keep);
  }
  return s;
}

}  // namespace

// Pins how bare text gets its type. Decimal integers clamp to the int range and reals to the
// largest finite double, while text that is not wholly a number stays a string. Inline lists split
// at commas even inside quotes, so ["a,b"] gives two strings that each keep one quote. A group
// entry without a colon after a valid one is dropped, which is why {k: "x,y"} holds just the first
// half. An empty list reads as an invalid value, not as an array of size 0.
TEST(ValueText, ScalarTable) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"0x7FFFFFFF", "int:2147483647(HEX)"},
      {"0x0", "int:0(HEX)"},
      {"0xff", "int:255(HEX)"},
      {"0x0000001F", "int:31(HEX)"},
      {"0xG1", "str:'0xG1'"},
      {"0X1F", "str:'0X1F'"},
      {"0x", "str:'0x'"},
      {"99999999999", "int:2147483647"},
      {"-99999999999", "int:-2147483648"},
      {"-2147483648", "int:-2147483648"},
      {"2147483648", "int:2147483647"},
      {"-", "real:0"},
      {"+", "real:0"},
      {".", "real:0"},
      {"1e", "real:0"},
      {"1e+", "real:0"},
      {"1e3", "real:1000"},
      {"1.5", "real:1.5"},
      {"-2e-3", "real:-0.002"},
      {".5", "real:0.5"},
      {"5.", "real:5"},
      {"1E2", "real:100"},
      {"1e999", "real:1.7976931348623157e+308"},
      {"-1e999", "real:-1.7976931348623157e+308"},
      {"007", "int:7"},
      {"+5", "int:5"},
      {"-0", "int:0"},
      {"1.5abc", "str:'1.5abc'"},
      {"1 2", "str:'1 2'"},
      {"1.2.3", "str:'1.2.3'"},
      {"e5", "str:'e5'"},
      {"true", "bool:true"},
      {"True", "bool:true"},
      {"TRUE", "bool:true"},
      {"false", "bool:false"},
      {"False", "bool:false"},
      {"FALSE", "bool:false"},
      {"tRue", "str:'tRue'"},
      {"yes", "str:'yes'"},
      {"on", "str:'on'"},
      {"nan", "str:'nan'"},
      {"inf", "str:'inf'"},
      {"-inf", "str:'-inf'"},
      {"\"a b\"", "str:'a b'"},
      {"'single'", "str:'single'"},
      {"'a\\$b\\*c'", "str:'a\nb\rc'"},
      {"\"q\\\"\\\\\"", "str:'q\"\\'"},
      {"\"\"", "str:''"},
      {"\"mixed'", "str:'\"mixed''"},
      {"  padded  ", "str:'padded'"},
      {"{a: 1, b: [1, 2], c: {d: x}}", "{a=int:1,b=[int:1,int:2],c={d=str:'x'}}"},
      {"{a: 1, b}", "{a=int:1}"},
      {"{a: 1, a: 2}", "{a=int:2}"},
      {"{a: 1,}", "{a=int:1}"},
      {"{a:[]}", "{a=invalid}"},
      {"[]", "invalid"},
      {"[ ]", "invalid"},
      {"[1, 2,]", "[int:1,int:2]"},
      {"[[1, 2], [3]]", "[[int:1,int:2],[int:3]]"},
      {"[{a: 1}]", "[{a=int:1}]"},
      {"[\"a,b\"]", "[str:'\"a',str:'b\"']"},
      {"{k: \"x,y\"}", "{k=str:'\"x'}"},
      {"[1, \"s\", 2.5, true]", "[int:1,str:'s',real:2.5,bool:true]"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(valueOf(c.text), c.value) << c.text;
  }
}

// Pins the exact messages, which quote the text the parser stopped at. HEX input is limited by
// digit count as well as by value: 0x000000001 has nine digits and is refused although it equals
// 1, while the eight digits of 0x0000001F pass in ScalarTable.
TEST(ValueText, ErrorTable) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "Parse error, try to build a ParamValue from empty string"},
      {"   ", "Parse error, try to build a ParamValue from empty string"},
      {"0x80000000", "Parse HEX-string to ParamValue, ParamValue(type = int) overflow, value=0x80000000"},
      {"0xFFFFFFFF", "Parse HEX-string to ParamValue, ParamValue(type = int) overflow, value=0xFFFFFFFF"},
      {"0x000000001", "Parse HEX-string to ParamValue, ParamValue(type = int) overflow, value=0x000000001"},
      {"\"", "Parse error, string=\""},
      {"'", "Parse error, string='"},
      {"{}", "Parse error, string="},
      {"{ab}", "Parse error, string=ab"},
      {"{: 1}", "Parse error, string=:1"},
      {"{a: {b: 1}", "Parse error, string=a:{b: 1"},
      {"{a: {b: 1} x, c: 2}", "Parse error, string=x, c: 2"},
      {"[1,,2]", "Parse error, scalar string is empty."},
      {"[, 1]", "Parse error, scalar string is empty."},
      {"{a: , b: 1}", "Parse error, scalar string is empty."},
      {"[[1, 2]", "Parse error, string=[1, 2"},
      {"[[1] 2]", "Parse error, string=2"},
  };
  for (auto& c : cases) {
    // A new builder for each row keeps anything a failed parse leaves behind away from the next
    // row.
    ParamBuilder b;
    EXPECT_PARAM_THROW(b.getParamValueFromString(c.text), c.message, PARAM_PARSE_ERROR);
  }
}

// Pins the written form of scalars. A whole real keeps one decimal, so 1.0 reads back as a real
// and not as an int. Strings are quoted, so "yes" stays distinct from bare words, and CR and LF
// become \* and \$ to keep the value on one line.
TEST(ValueText, ScalarWriting) {
  ParamValue hex0(0), hexFF(255), hexMax(2147483647);
  // The tag alone selects hexadecimal output: 255 is written as 0xFF with it and as 255 without
  // it.
  hex0.setTag("HEX");
  hexFF.setTag("HEX");
  hexMax.setTag("HEX");
  struct Case {
    ParamValue v;
    const char* text;
  } cases[] = {
      {ParamValue(0.1), "0.1"},
      {ParamValue(1.0), "1.0"},
      {ParamValue(1.5), "1.5"},
      {ParamValue(2.0), "2.0"},
      {ParamValue(0.0), "0.0"},
      {ParamValue(-0.0), "-0.0"},
      {ParamValue(1.23456789012345), "1.234567890123"},
      {ParamValue(1e-13), "0.0"},
      {ParamValue(-2.5), "-2.5"},
      {ParamValue(123456.0), "123456.0"},
      {ParamValue(1e30), "1000000000000000019884624838656.0"},
      {ParamValue(std::numeric_limits<double>::infinity()), "inf"},
      {ParamValue(-std::numeric_limits<double>::infinity()), "-inf"},
      {ParamValue(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {ParamValue(-std::numeric_limits<double>::quiet_NaN()), "-nan"},
      {ParamValue(42), "42"},
      {ParamValue(-7), "-7"},
      {hex0, "0x0"},
      {hexFF, "0xFF"},
      {hexMax, "0x7FFFFFFF"},
      {ParamValue(true), "true"},
      {ParamValue(false), "false"},
      {ParamValue("yes"), "\"yes\""},
      {ParamValue("a\r\nb"), "\"a\\*\\$b\""},
      {ParamValue("t\tb"), "\"t\tb\""},
      {ParamValue("q\"\\"), "\"q\\\"\\\\\""},
      {ParamValue(""), "\"\""},
  };
  for (auto& c : cases) EXPECT_EQ(scalarText(c.v), c.text) << describe(c.v);

  ParamValue list;
  // Sizing an invalid value makes it an array, which gives the type number 5 in the message.
  list.setSize(1);
  EXPECT_PARAM_THROW(scalarText(list), "Dump error, type of param is not a scalar. Type = 5", PARAM_TYPE_MISMATCH);
  EXPECT_PARAM_THROW(scalarText(ParamValue()), "Dump error, type of param is not a scalar. Type = 0",
                     PARAM_TYPE_MISMATCH);
  // Minus five would need the bit pattern 0xFFFFFFFB, which the reader refuses as an overflow, so
  // the writer refuses it too.
  ParamValue neg(-5);
  neg.setTag("HEX");
  EXPECT_PARAM_THROW(scalarText(neg), "Dump HEX to string error, ParamValue(type = int) overflow, value=-5",
                     PARAM_PARSE_ERROR);
}

// Reals of every magnitude are written in full, as "%0.12f" writes them.
TEST(ValueText, RealsOfAnyMagnitude) {
  std::mt19937_64 rng(12345);
  // The default range covers all 64-bit patterns, so exponents are spread evenly instead of
  // crowding near the largest values.
  std::uniform_int_distribution<uint64_t> bitsDist;
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    uint64_t u = bitsDist(rng);
    double d;
    // Copying the bytes reinterprets the pattern without breaking the aliasing rules.
    std::memcpy(&d, &u, sizeof d);
    // Infinities and NaNs take 1 pattern in 2048, so about 10 of the 20000 draws are skipped.
    if (!std::isfinite(d)) continue;
    ASSERT_EQ(scalarText(ParamValue(d)), printfReal(d)) << d;
    ++checked;
  }
  // Adds the extremes and values just below, at and above 1e29, which random draws are unlikely to
  // hit.
  for (double d : {DBL_MAX, -DBL_MAX, 1e29, 1e300, DBL_MIN, 9.999999999999e28}) {
    EXPECT_EQ(scalarText(ParamValue(d)), printfReal(d));
  }
  // Guards against a loop that passes because it skipped nearly everything.
  EXPECT_GT(checked, 19000);
  // The full text reads back to the same real.
  ParamBuilder b;
  ParamValue root;
  // The largest double is a whole number, so cutting at twelve decimals loses nothing; a tiny real
  // would not survive this.
  root["big"] = DBL_MAX;
  std::string text;
  b.dumpParamToString(root, text);
  ParamValue back;
  b.buildParamFromString(text, back);
  EXPECT_EQ(static_cast<double>(back["big"]), DBL_MAX);
}

// Decoding works from left to right and consumes pairs, so two backslashes before a dollar sign
// give one backslash and a plain dollar sign, not a line feed. An unknown pair such as \x and a
// lone backslash at the end are kept as they are.
TEST(ValueText, Escapes) {
  ParamBuilder b;
  struct Case {
    const char* encoded;
    const char* decoded;
  } decode[] = {
      {"a\\\\b", "a\\b"}, {"\\\"", "\""}, {"\\*", "\r"}, {"\\$", "\n"}, {"\\x", "\\x"}, {"end\\", "end\\"},
      {"\\\\$", "\\$"},
  };
  for (auto& c : decode) EXPECT_EQ(b.decodeSpecialcharacters(c.encoded), c.decoded) << c.encoded;
  EXPECT_EQ(b.encodeSpecialcharacters("\\\"\r\n\t"), "\\\\\\\"\\*\\$\t");
  std::string all;
  // Checks that decoding undoes encoding for each byte value from 1 to 255.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(b.decodeSpecialcharacters(b.encodeSpecialcharacters(all)), all);
}

// The helpers check form and not range: isTypeHex accepts sixteen digits, more than an int can
// hold. It expects the 0x prefix to be gone already, and isTypeInt needs a digit after a sign.
TEST(ValueText, NumberHelpers) {
  ParamBuilder b;
  for (const char* t : {"0", "+1", "-12", "007"}) EXPECT_TRUE(b.isTypeInt(t)) << t;
  for (const char* t : {"", "+", "-", "1.0", "1a", " 1", "--1"}) EXPECT_FALSE(b.isTypeInt(t)) << t;
  for (const char* t : {"0", "fF", "ABCDEF0123456789"}) EXPECT_TRUE(b.isTypeHex(t)) << t;
  for (const char* t : {"", "g", "0x1", "1 "}) EXPECT_FALSE(b.isTypeHex(t)) << t;
  EXPECT_EQ(b.getHexFromString("1F"), 31);
  // Eight digits fill all 32 bits, so this helper returns -1 where parsing the same digits as a
  // value throws.
  EXPECT_EQ(b.getHexFromString("ffffffff"), -1);
  EXPECT_EQ(b.getHexFromString("7fffffff"), 2147483647);

  // The count is the number of characters cut: 1.500000000000 shrinks from 14 to 3, so 11. The
  // input needs a decimal point, as 100 loses all its characters.
  struct Zeros {
    const char* in;
    const char* out;
    size_t removed;
  } zeros[] = {{"1.500000000000", "1.5", 11}, {"2.000000000000", "2.0", 11}, {"0.000", "0.0", 2},
               {"1.25", "1.25", 0},           {"100", "", 3},                 {"10.0", "10.0", 0}};
  for (auto& z : zeros) {
    // The helper edits its argument in place, so it gets a copy of the row's text.
    std::string s = z.in;
    EXPECT_EQ(b.deleteZeroAtEndOfDouble(s), z.removed) << z.in;
    EXPECT_EQ(s, z.out) << z.in;
  }
}

// The three parse functions take their text by reference and leave it empty on success. A caller
// that still needs the text must pass a copy.
TEST(ValueText, ConsumesArgument) {
  ParamBuilder b;
  std::string s = " 12 ";
  ParamValue v = b.getScalarFromString(s);
  EXPECT_EQ(describe(v), "int:12");
  EXPECT_TRUE(s.empty());
  std::string l = "[1]";
  b.getArrayFromString(l);
  EXPECT_TRUE(l.empty());
  std::string g = "{a: 1}";
  b.getStructFromString(g);
  EXPECT_TRUE(g.empty());
  std::string e = "";
  EXPECT_PARAM_THROW(b.getScalarFromString(e), "Parse error, scalar string is empty.", PARAM_PARSE_ERROR);
  // A list must start with its opening bracket, so a closing one alone is an error.
  std::string bad = "x]";
  EXPECT_PARAM_THROW(b.getArrayFromString(bad), "Parse error, string=x]", PARAM_PARSE_ERROR);
}

// One hundred levels must parse, while 200000 must end in a ParamException before the nesting uses
// up the stack.
TEST(ValueText, DeepInlineNestingIsAnErrorNotACrash) {
  ParamBuilder b;
  std::string ok = std::string(100, '[') + "1" + std::string(100, ']');
  ParamValue v = b.getParamValueFromString(ok);
  EXPECT_TRUE(v.isArray());
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  bool thrown = false;
  // EXPECT_PARAM_THROW compares the whole message, but this one goes on with leftover input, so
  // just the 20 characters of the fixed prefix are checked.
  try {
    ParamValue root;
    b.buildParamFromString("a: " + deep, root);
  } catch (const ParamException& e) {
    thrown = true;
    EXPECT_EQ(e.getCode(), PARAM_PARSE_ERROR);
    EXPECT_EQ(e.getMessage().compare(0, 20, "Parse error, string="), 0);
  }
  EXPECT_TRUE(thrown);
  // The nesting count is released after an error.
  EXPECT_TRUE(b.getParamValueFromString(ok).isArray());
}

// No time is measured; work that grew with the square of the roughly 300000 characters of the list
// would show up as a very long run.
TEST(ValueText, LongInlineListsReadInLinearTime) {
  ParamBuilder b;
  std::string list = "[";
  for (int i = 0; i < 100000; ++i) list += std::to_string(i % 10) + ", ";
  list += "7]";
  std::string group = "{";
  // The names are all different because repeated ones would merge and lower the count: 50000
  // numbered members plus z give 50001.
  for (int i = 0; i < 50000; ++i) group += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  group += "z: 1}";
  ParamValue l = b.getParamValueFromString(list);
  ParamValue g = b.getParamValueFromString(group);
  EXPECT_EQ(l.size(), 100001);
  EXPECT_EQ(g.size(), 50001);
}
