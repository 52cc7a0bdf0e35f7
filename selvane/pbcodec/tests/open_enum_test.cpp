// Enumeration fields decode as the wire has them: the last number of a
// singular field, the numbers of a list in order, declared or not, at every
// depth; the readings, record JSON, the map form and the encoding agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test.pb.h"
#include "protocal/comm.pb.h"
#include "request_base.pb.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/enums.h"
#include "selvane/pbcodec/record_json.h"
#include "selvane/utility_function/message_map.h"
#include "open_enum_cases.h"

namespace {

namespace gp = google::protobuf;
using open_enum_cases::FromHex;
using open_enum_cases::kOpenEnumCases;
using open_enum_cases::OpenEnumCase;
using open_enum_cases::ToHex;

std::string Record(const gp::Message& m) {
  std::string out;
  toolbelt::Error e = pbcodec::RecordJSON(m, &out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

std::string Encoded(const gp::Message& m) {
  std::string out;
  toolbelt::Error e = pbcodec::EncodePartial(m, &out);
  EXPECT_FALSE(e) << e.Text();
  return ToHex(out);
}

std::string MapForm(const gp::Message& m) {
  utility_function::Map map;
  toolbelt::Error e = utility_function::MessageToMap(m, &map);
  EXPECT_FALSE(e) << e.Text();
  return map.dump();
}

const gp::FieldDescriptor* Field(const gp::Message& m, const char* name) {
  return m.GetDescriptor()->FindFieldByName(name);
}

TEST(OpenEnumDecode, WireDecidesEveryEnumerationField) {
  for (const OpenEnumCase& c : kOpenEnumCases) {
    CodecTest::EnumTree m;
    ASSERT_FALSE(pbcodec::DecodePartial(FromHex(c.in), &m)) << c.name;
    EXPECT_EQ(Record(m), c.record) << c.name;
    EXPECT_EQ(Encoded(m), c.out) << c.name;
    // What was encoded decodes to the same message.
    CodecTest::EnumTree again;
    ASSERT_FALSE(pbcodec::DecodePartial(FromHex(c.out), &again)) << c.name;
    EXPECT_EQ(Record(again), c.record) << c.name;
    EXPECT_EQ(Encoded(again), c.out) << c.name;
  }
}

TEST(OpenEnumDecode, ReadingsAndMapForm) {
  CodecTest::EnumLeaf leaf;
  ASSERT_FALSE(pbcodec::DecodePartial(FromHex("10 09 08 03 10 01 08 09 18 03 18 02 12 02 03 00"), &leaf));
  EXPECT_TRUE(pbcodec::HasEnum(leaf, Field(leaf, "e")));
  EXPECT_EQ(pbcodec::GetEnum(leaf, Field(leaf, "e")), 9);
  EXPECT_EQ(pbcodec::GetRepeatedEnum(leaf, Field(leaf, "re")), (std::vector<int>{9, 1, 3, 0}));
  EXPECT_TRUE(pbcodec::HasEnum(leaf, Field(leaf, "pe")));
  EXPECT_EQ(pbcodec::GetEnum(leaf, Field(leaf, "pe")), 2);
  EXPECT_EQ(MapForm(leaf), R"({"e":9,"pe":2,"re":[9,"COIL","HOLDING",0]})");

  CodecTest::EnumLeaf declared;
  ASSERT_FALSE(pbcodec::DecodePartial(FromHex("08 09 08 03 10 01 10 09 10 03 18 09 20 04"), &declared));
  EXPECT_EQ(MapForm(declared), R"({"e":"HOLDING","pi":4,"re":["COIL",9,"HOLDING"]})");

  // The map form read back gives the same numbers in the same order.
  CodecTest::EnumLeaf back;
  ASSERT_FALSE(utility_function::MapToMessage(nlohmann::json::parse(MapForm(leaf)), &back));
  EXPECT_EQ(Encoded(back), "08 09 10 09 10 01 10 03 10 00 18 02");
}

// The controller's own schema: authority alone and inside a request envelope.
TEST(OpenEnumDecode, AuthorityLastValueWins) {
  struct Case {
    const char* in;
    int want;
    const char* map;
    const char* out;
  };
  const Case cases[] = {
      {"08 09 08 01", 1, R"({"authority":"PC"})", "08 01"},
      {"08 01 08 09", 9, R"({"authority":9})", "08 09"},
      {"08 09 08 07", 7, R"({"authority":7})", "08 07"},
  };
  for (const Case& c : cases) {
    Comm::Property p;
    ASSERT_FALSE(pbcodec::Decode(FromHex(c.in), &p)) << c.in;
    EXPECT_EQ(pbcodec::GetEnum(p, Field(p, "authority")), c.want) << c.in;
    EXPECT_EQ(Record(p), R"({"authority":)" + std::to_string(c.want) + "}") << c.in;
    EXPECT_EQ(MapForm(p), c.map) << c.in;
    std::string out;
    ASSERT_FALSE(pbcodec::Encode(p, &out));
    EXPECT_EQ(ToHex(out), c.out) << c.in;
  }

  // RequestMessageType.Void: header 1, property 2. The property arrives in
  // two pieces; the second one's authority wins.
  RequestMessageType::Void req;
  ASSERT_FALSE(pbcodec::DecodePartial(FromHex("12 02 08 01 12 02 08 09 12 02 08 03"), &req));
  EXPECT_EQ(pbcodec::GetEnum(req.property(), Field(req.property(), "authority")), 3);
  EXPECT_EQ(Encoded(req), "12 02 08 03");
  ASSERT_FALSE(pbcodec::DecodePartial(FromHex("12 04 08 03 08 09"), &req));
  EXPECT_EQ(Record(req), R"({"property":{"authority":9}})");
  EXPECT_EQ(Encoded(req), "12 02 08 09");
}

// Setting after decoding: SetEnum and AddEnum, and the runtime's setters after
// ClearEnum, as the header tells callers.
TEST(OpenEnumDecode, SettingADecodedMessage) {
  CodecTest::EnumLeaf m;
  ASSERT_FALSE(pbcodec::DecodePartial(FromHex("08 09 10 01 10 09"), &m));
  const auto* e = Field(m, "e");
  const auto* re = Field(m, "re");
  pbcodec::AddEnum(&m, re, CodecTest::HOLDING);
  EXPECT_EQ(pbcodec::GetRepeatedEnum(m, re), (std::vector<int>{1, 9, 3}));
  pbcodec::SetEnum(&m, e, CodecTest::COIL);
  EXPECT_EQ(Encoded(m), "08 01 10 01 10 09 10 03");
  pbcodec::SetEnum(&m, e, 9);
  pbcodec::ClearEnum(&m, e);
  m.set_e(CodecTest::HOLDING);
  EXPECT_EQ(pbcodec::GetEnum(m, e), 3);
  pbcodec::ClearEnum(&m, re);
  m.add_re(CodecTest::COIL);
  EXPECT_EQ(Encoded(m), "08 03 10 01");

  // Setting a oneof member replaces the one that was set, parked or not.
  m.set_pi(4);
  pbcodec::SetEnum(&m, Field(m, "pe"), 9);
  EXPECT_FALSE(m.has_pi());
  EXPECT_EQ(Record(m), R"({"e":3,"re":[1],"pick":{"Pe":9}})");
  pbcodec::SetEnum(&m, Field(m, "pe"), CodecTest::HOLDING);
  EXPECT_EQ(Encoded(m), "08 03 10 01 18 03");
  pbcodec::SetEnum(&m, Field(m, "pe"), 2);
  // Another member through the runtime's setter, after ClearEnum of this one.
  pbcodec::ClearEnum(&m, Field(m, "pe"));
  m.set_pi(5);
  EXPECT_EQ(Encoded(m), "08 03 10 01 20 05");
}

}  // namespace
