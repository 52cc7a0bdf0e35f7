// Floating-point values at the edges of the map form: the float range, the
// shortest digits of a float, and the sign of zero.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "selvane/utility_function/map_text.h"
#include "selvane/utility_function/message_map.h"
#include "message_type/base.pb.h"

namespace {

using utility_function::Map;
using utility_function::MapToMessage;
using utility_function::MessageToMap;
using utility_function::ParseMap;

// The neighbour of FLT_MAX. The second argument has to be a float: with a double the step would be
// taken in double precision and vanish on conversion.
const float kBelowFltMax = std::nextafter(FLT_MAX, 0.0f);
// 2^-149, about 1.4e-45.
const float kMinSubnormal = std::numeric_limits<float>::denorm_min();

// Uses ParseMap because Map::parse reads -0 as the integer 0 and loses the sign.
Map Parsed(const char* text) {
  Map m;
  toolbelt::Error e = ParseMap(text, &m);
  EXPECT_FALSE(e) << text << ": " << e.Text();
  return m;
}

Map ToMap(const google::protobuf::Message& m) {
  Map out;
  toolbelt::Error e = MessageToMap(m, &out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

TEST(FloatRange, EveryValueThatRoundsToAFiniteFloatIsTaken) {
  struct Case {
    const char* json;
    float want;
  };
  // Floats near the top are 2^104 apart, so FLT_MAX takes what lies less than 2^103 above it. At
  // the bottom, 1e-45 is about 0.71 of the smallest subnormal and rounds up to it, while 7e-46 is
  // just under half and rounds to zero.
  const Case cases[] = {
      {R"({"data":3.4028235e+38})", FLT_MAX},  // FLT_MAX's shortest text, above FLT_MAX as a double
      {R"({"data":-3.4028235e+38})", -FLT_MAX},
      {R"({"data":"3.4028235e+38"})", FLT_MAX},
      {R"({"data":3.4028234663852886e+38})", FLT_MAX},  // FLT_MAX exactly
      {R"({"data":3.4028235677973362e+38})", FLT_MAX},  // the last double below halfway to 2^128
      {R"({"data":3.4028233e+38})", kBelowFltMax},
      {R"({"data":1e-45})", kMinSubnormal},
      {R"({"data":-1e-45})", -kMinSubnormal},
      {R"({"data":7e-46})", 0.0f},  // below half the smallest subnormal: rounds to zero
  };
  for (const Case& c : cases) {
    MessageType::Float f;
    toolbelt::Error e = MapToMessage(Parsed(c.json), &f);
    ASSERT_FALSE(e) << c.json << ": " << e.Text();
    // Comparing bits tells neighbouring floats apart in the failure output and also distinguishes
    // 0 from -0, which == does not.
    EXPECT_EQ(std::bit_cast<uint32_t>(f.data()), std::bit_cast<uint32_t>(c.want)) << c.json;
  }
}

TEST(FloatRange, ValuesThatRoundToInfinityAreRefused) {
  const char* cases[] = {
      R"({"data":3.4028235677973366e+38})",  // halfway to 2^128: ties to even, to infinity
      R"({"data":3.5e+38})",
      R"({"data":-1e+39})",
      R"({"data":"3.5e+38"})",
  };
  for (const char* json : cases) {
    MessageType::Float f;
    toolbelt::Error e = MapToMessage(Parsed(json), &f);
    ASSERT_TRUE(e) << json;
    // rfind with position 0 tests for a prefix. The number at the end is left out, so the test
    // does not depend on how it is printed.
    EXPECT_EQ(e.Innermost().rfind("invalid value for float field MessageType.Float.data: ", 0), 0u) << e.Text();
  }
}

// Floats whose shortest digits differ from their fixed-notation digits.
TEST(FloatDigits, MessageToMapWritesTheShortestDigitsOfAFloat) {
  struct Case {
    float in;
    double want;
  };
  // Floats near 977132480 are 64 apart, so -977132500, only 20 away, still rounds to the same
  // float with fewer digits. Near 30000001024 the step is 2048, which makes 3e10 an exact tie that
  // goes to the even neighbour, the float wanted.
  const Case cases[] = {
      {-977132480.0f, -977132500.0},
      {30000001024.0f, 3e10},
      {123456792.0f, 123456790.0},
      {FLT_MAX, 3.4028235e+38},
      {kBelowFltMax, 3.4028233e+38},
      {kMinSubnormal, 1e-45},
      {0.1f, 0.1},
      {16777216.0f, 16777216.0},
      {-1.5f, -1.5},
  };
  MessageType::FloatList all;
  for (const Case& c : cases) {
    MessageType::Float f;
    f.set_data(c.in);
    const Map m = ToMap(f);
    ASSERT_TRUE(m["data"].is_number_float()) << c.want;
    EXPECT_EQ(m["data"].get<double>(), c.want);
    // Collects the same floats in one list, so the way back can be checked for the lot below.
    all.add_data(c.in);
  }

  // The map road reads its own output back to the same floats, through text too.
  Map m = ToMap(all);
  Map reread;
  ASSERT_FALSE(ParseMap(m.dump(), &reread));
  // The first pass reads the map directly, the second after a trip through text. A digit lost in
  // dump or ParseMap would fail just the second.
  for (const Map* in : {&m, &reread}) {
    MessageType::FloatList back;
    toolbelt::Error e = MapToMessage(*in, &back);
    ASSERT_FALSE(e) << e.Text();
    ASSERT_EQ(back.data_size(), all.data_size());
    for (int i = 0; i < all.data_size(); ++i) {
      EXPECT_EQ(std::bit_cast<uint32_t>(back.data(i)), std::bit_cast<uint32_t>(all.data(i))) << all.data(i);
    }
  }
}

TEST(NegativeZero, KeepsItsSignOnTheRoadIn) {
  MessageType::Double d;
  ASSERT_FALSE(MapToMessage(Parsed(R"({"data":-0})"), &d));
  // -0.0 == 0.0 is true, so the sign needs signbit.
  EXPECT_TRUE(std::signbit(d.data()));
  MessageType::Float f;
  ASSERT_FALSE(MapToMessage(Parsed(R"({"data":-0})"), &f));
  EXPECT_TRUE(std::signbit(f.data()));

  // Covers the spellings of zero one by one: bare integer, plain zero, fraction, string and
  // exponent. want follows the same order, with the plain 0 as the one without a sign.
  const char* list = R"({"data":[-0,0,-0.0,"-0",-0e3]})";
  const bool want[] = {true, false, true, true, true};
  MessageType::DoubleList dl;
  ASSERT_FALSE(MapToMessage(Parsed(list), &dl));
  MessageType::FloatList fl;
  ASSERT_FALSE(MapToMessage(Parsed(list), &fl));
  ASSERT_EQ(dl.data_size(), 5);
  ASSERT_EQ(fl.data_size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dl.data(i), 0.0);
    EXPECT_EQ(std::signbit(dl.data(i)), want[i]) << i;
    EXPECT_EQ(std::signbit(fl.data(i)), want[i]) << i;
  }

  // Integer fields take -0 as 0.
  MessageType::Uint64 u;
  ASSERT_FALSE(MapToMessage(Parsed(R"({"data":-0})"), &u));
  EXPECT_EQ(u.data(), 0u);
  MessageType::Int32 i32;
  ASSERT_FALSE(MapToMessage(Parsed(R"({"data":-0})"), &i32));
  EXPECT_EQ(i32.data(), 0);
}

// A float passes through its digits on the way out, where -0.0f becomes -0e+00 and reads back as
// -0.0. The lists hold both zeros, so a sign forced on either would show.
TEST(NegativeZero, KeepsItsSignOnTheRoadOut) {
  MessageType::Double d;
  d.set_data(-0.0);
  MessageType::Float f;
  f.set_data(-0.0f);
  MessageType::DoubleList dl;
  dl.add_data(-0.0);
  dl.add_data(0.0);
  MessageType::FloatList fl;
  fl.add_data(-0.0f);
  fl.add_data(0.0f);
  EXPECT_EQ(ToMap(d).dump(), R"({"data":-0.0})");
  EXPECT_EQ(ToMap(f).dump(), R"({"data":-0.0})");
  EXPECT_EQ(ToMap(dl).dump(), R"({"data":[-0.0,0.0]})");
  EXPECT_EQ(ToMap(fl).dump(), R"({"data":[-0.0,0.0]})");
}

TEST(ParseMap, OnlyTheNumberMinusZeroChanges) {
  struct Case {
    const char* in;
    const char* dump;
  };
  // The strings check that quoted text is left alone: the escaped quote in b does not end its
  // string, while the escaped backslash in c does not hide the closing quote. In 1e-0 the -0 is an
  // exponent, not a number. An empty dump marks input that must be refused.
  const Case cases[] = {
      {"-0", "-0.0"},
      {"[-0,-0 ,-0]", "[-0.0,-0.0,-0.0]"},
      {R"({"a":"-0","b":"x\"-0","c":"\\","d":-0})", R"({"a":"-0","b":"x\"-0","c":"\\","d":-0.0})"},
      {"[1e-0,1E-0,-0.5,-0e1,-01.5e-0]", ""},  // malformed: -01.5
      {"[1e-0,1E-0,-0.5,-0e1,0,-1]", "[1.0,1.0,-0.5,-0.0,0,-1]"},
      {"-", ""},
      {"[-0", ""},
  };
  for (const Case& c : cases) {
    // A recognisable start value, to show that a failed parse leaves the output as it was.
    Map m = "untouched";
    toolbelt::Error e = ParseMap(c.in, &m);
    if (*c.dump == '\0') {
      EXPECT_TRUE(e) << c.in;
      EXPECT_EQ(m, "untouched");
      continue;
    }
    ASSERT_FALSE(e) << c.in << ": " << e.Text();
    EXPECT_EQ(m.dump(), c.dump);
  }
}

}  // namespace
