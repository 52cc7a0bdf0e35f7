// Encoding and decoding: required fields, parked enumeration numbers, failure
// texts, libprotobuf's log lines, descriptor records.
#include <gtest/gtest.h>
#include <zlib.h>

#include <google/protobuf/descriptor.pb.h>

#include <thread>

#include "codec_test.pb.h"
#include "message_type/modbus_function.pb.h"
#include "selvane/pbcodec/codec.h"
#include "selvane/pbcodec/descriptor_record.h"
#include "selvane/pbcodec/enums.h"
#include "selvane/pbcodec/log_route.h"
#include "selvane/pbcodec/text_form.h"
#include "protocal/comm.pb.h"
#include "protocal/publish.pb.h"

namespace {

using pbcodec::Decode;
using pbcodec::Encode;

// Takes ints because values such as 0xAC do not fit a signed char in a braced list; the cast keeps
// the low eight bits.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

const google::protobuf::FieldDescriptor* Field(const google::protobuf::Message& m, const char* name) {
  return m.GetDescriptor()->FindFieldByName(name);
}

TEST(Encode, NewPropertyIsUnsetAndRefused) {
  Comm::Property p;
  const auto* f = Field(p, "authority");
  EXPECT_FALSE(pbcodec::HasEnum(p, f));
  // Reading an unset field gives its default, TP, so only HasEnum can tell unset from set to TP.
  EXPECT_EQ(pbcodec::GetEnum(p, f), Comm::TP);
  std::string out = "stale";
  toolbelt::Error e = Encode(p, &out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "proto: required field Comm.Property.authority not set");
  EXPECT_EQ(out, "");
  p.set_authority(Comm::TP);
  ASSERT_FALSE(Encode(p, &out));
  // A field set to its default is still sent: 08 is field 1 as a varint, 00 is TP.
  EXPECT_EQ(out, Bytes({0x08, 0x00}));
}

// Required fields are checked in declaration order, not by number: with nothing set, property
// (field 2) is named ahead of time_stamp (field 1), which is declared last. A sub-message that is
// present is searched too, even an optional one, and the name given is that of the message type
// holding the field.
TEST(Encode, MissingFieldInsideSubMessagesIsNamed) {
  struct Case {
    const char* name;
    std::function<void(CodecTest::Envelope*)> fill;
    const char* missing;
  };
  const Case cases[] = {
      {"nothing set", [](CodecTest::Envelope*) {}, "CodecTest.Envelope.property"},
      {"property empty",
       [](CodecTest::Envelope* e) {
         e->mutable_property();
         e->mutable_data()->set_a(1);
         e->set_time_stamp(1);
       },
       "CodecTest.Property.authority"},
      {"optional sub-message set but incomplete",
       [](CodecTest::Envelope* e) {
         e->mutable_property()->set_authority(CodecTest::PC);
         e->mutable_data()->set_a(1);
         e->set_time_stamp(1);
         e->mutable_extra();
       },
       "CodecTest.Inner.a"},
      {"last in declaration order",
       [](CodecTest::Envelope* e) {
         e->mutable_property()->set_authority(CodecTest::PC);
         e->mutable_data()->set_a(1);
       },
       "CodecTest.Envelope.time_stamp"},
  };
  for (const Case& c : cases) {
    CodecTest::Envelope env;
    c.fill(&env);
    std::string out;
    toolbelt::Error e = Encode(env, &out);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.Text(), std::string("proto: required field ") + c.missing + " not set") << c.name;
    EXPECT_EQ(pbcodec::FirstMissingRequired(env), c.missing) << c.name;
  }
}

TEST(Encode, ListedElementMissingFieldIsNamed) {
  Comm::Publish pub;
  pub.set_time_stamp(5);
  pub.add_element()->set_hash(1);  // data unset
  std::string out;
  toolbelt::Error e = Encode(pub, &out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "proto: required field Comm.PublishElement.data not set");
  // EncodePartial skips the required check, so the same message goes out: 08 05 is the time stamp,
  // 12 02 opens a two-byte element, 08 01 is its hash.
  EXPECT_FALSE(pbcodec::EncodePartial(pub, &out));
  EXPECT_EQ(out, Bytes({0x08, 0x05, 0x12, 0x02, 0x08, 0x01}));
}

TEST(Encode, PublishWithoutElementsAndEmptyData) {
  Comm::Publish pub;
  pub.set_time_stamp(300);
  std::string out;
  ASSERT_FALSE(Encode(pub, &out));
  // 300 is sent low seven bits first: 0x2C with the continuation bit gives AC, then 300 >> 7 = 2.
  EXPECT_EQ(out, Bytes({0x08, 0xAC, 0x02}));
  Comm::Publish back;
  ASSERT_FALSE(Decode(out, &back));
  EXPECT_EQ(back.time_stamp(), 300u);
  EXPECT_EQ(back.element_size(), 0);

  Comm::PublishElement el;
  el.set_hash(1);
  el.set_data("");
  ASSERT_FALSE(Encode(el, &out));
  // Empty but set data meets the requirement and takes two bytes, tag 12 and length 0.
  EXPECT_EQ(out, Bytes({0x08, 0x01, 0x12, 0x00}));
}

TEST(Decode, FailuresLeaveNoPartialResult) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The last two rows are well-formed wire data that lack a required field. In 12 00 the element
  // lacks its own fields too, yet the outer time_stamp is named first.
  const Case cases[] = {
      {Bytes({0x08}), "proto: cannot parse invalid wire-format data"},           // cut varint
      {Bytes({0x12, 0x05, 0x01}), "proto: cannot parse invalid wire-format data"},  // length beyond the end
      {Bytes({0x0F}), "proto: cannot parse invalid wire-format data"},            // wire type 7
      {Bytes({0x12, 0x00}), "proto: required field Comm.Publish.time_stamp not set"},
      {Bytes({0x08, 0x01, 0x12, 0x02, 0x08, 0x01}), "proto: required field Comm.PublishElement.data not set"},
  };
  for (const Case& c : cases) {
    Comm::Publish pub;
    // A value set beforehand must be gone as well, so failure leaves the message cleared, not as
    // it was.
    pub.set_time_stamp(9);
    toolbelt::Error e = Decode(c.bytes, &pub);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_FALSE(pub.has_time_stamp());
    EXPECT_EQ(pub.element_size(), 0);
  }
}

// The bytes hold one element with only a hash; neither its data nor the outer time_stamp is
// present.
TEST(Decode, PartialAcceptsMissingRequired) {
  Comm::Publish pub;
  ASSERT_FALSE(pbcodec::DecodePartial(Bytes({0x12, 0x02, 0x08, 0x07}), &pub));
  ASSERT_EQ(pub.element_size(), 1);
  EXPECT_EQ(pub.element(0).hash(), 7u);
}

// Authority has no name for 9, and the generated proto2 parser puts such numbers among the unknown
// fields. The helpers must still see it as set, count the message as complete, print the digits
// and send the same bytes back.
TEST(OpenEnum, UndeclaredNumberIsKept) {
  Comm::Property p;
  ASSERT_FALSE(Decode(Bytes({0x08, 0x09}), &p));
  const auto* f = Field(p, "authority");
  EXPECT_TRUE(pbcodec::HasEnum(p, f));
  EXPECT_EQ(pbcodec::GetEnum(p, f), 9);
  EXPECT_TRUE(pbcodec::IsComplete(p));
  EXPECT_EQ(pbcodec::TextForm(p), "authority: 9");
  std::string out;
  ASSERT_FALSE(Encode(p, &out));
  EXPECT_EQ(out, Bytes({0x08, 0x09}));
}

// libprotobuf writes unknown fields after the known ones, which would give 10 05 08 09 for a
// parked 9. Encode has to restore field order, func_type before count. Field 7 (38 01) is not a
// parked enumeration number, so it stays last.
TEST(OpenEnum, ParkedNumberKeepsItsPlaceOnTheWire) {
  struct Case {
    const char* name;
    std::string in;    // decoded first ("" to start from an empty message)
    int set_enum;      // then set when not 0
    std::string want;  // encoding
  };
  const Case cases[] = {
      {"set undeclared, then a later field", "", 9, Bytes({0x08, 0x09, 0x10, 0x05})},
      {"decoded out of order", Bytes({0x10, 0x05, 0x08, 0x09}), 0, Bytes({0x08, 0x09, 0x10, 0x05})},
      {"other unknown fields stay at the end", Bytes({0x38, 0x01, 0x10, 0x05, 0x08, 0x09}), 0,
       Bytes({0x08, 0x09, 0x10, 0x05, 0x38, 0x01})},
      {"declared value, plain path", Bytes({0x10, 0x05, 0x08, 0x03}), 0, Bytes({0x08, 0x03, 0x10, 0x05})},
  };
  for (const Case& c : cases) {
    CodecTest::FunctionInfo info;
    if (!c.in.empty()) {
      ASSERT_FALSE(Decode(c.in, &info)) << c.name;
    } else {
      info.set_count(5);
    }
    if (c.set_enum != 0) pbcodec::SetEnum(&info, Field(info, "func_type"), c.set_enum);
    std::string out;
    ASSERT_FALSE(Encode(info, &out)) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }

  // Nested: the sub-message is written in its place with its own order.
  CodecTest::Envelope env;
  env.set_time_stamp(1);
  env.mutable_data()->set_a(2);
  // Only property holds a parked number, and the outer message must still write it between
  // time_stamp and data: 12 02 08 09 sits before 1A 02 08 02.
  pbcodec::SetEnum(env.mutable_property(), Field(env.property(), "authority"), 9);
  std::string out;
  ASSERT_FALSE(Encode(env, &out));
  EXPECT_EQ(out, Bytes({0x08, 0x01, 0x12, 0x02, 0x08, 0x09, 0x1A, 0x02, 0x08, 0x02}));
  CodecTest::Envelope back;
  ASSERT_FALSE(Decode(out, &back));
  EXPECT_EQ(pbcodec::GetEnum(back.property(), Field(back.property(), "authority")), 9);
}

TEST(OpenEnum, NegativeAndRepeatedNumbers) {
  CodecTest::Scalars s;
  const auto* e = Field(s, "e");
  const auto* re = Field(s, "re");
  // A negative number is sent as a ten-byte varint, sign-extended to 64 bits, so it must be cut
  // back to int on reading.
  pbcodec::SetEnum(&s, e, -5);
  pbcodec::AddEnum(&s, re, CodecTest::HOLDING);
  pbcodec::AddEnum(&s, re, 42);
  EXPECT_EQ(pbcodec::GetEnum(s, e), -5);
  // HOLDING is 3 and 42 follows it, in the order added.
  EXPECT_EQ(pbcodec::GetRepeatedEnum(s, re), (std::vector<int>{3, 42}));
  std::string bytes;
  ASSERT_FALSE(Encode(s, &bytes));
  CodecTest::Scalars back;
  ASSERT_FALSE(Decode(bytes, &back));
  EXPECT_EQ(pbcodec::GetEnum(back, e), -5);
  EXPECT_EQ(pbcodec::GetRepeatedEnum(back, re), (std::vector<int>{3, 42}));
}

TEST(OpenEnum, SettingAgainReplacesTheParkedNumber) {
  Comm::Property p;
  const auto* f = Field(p, "authority");
  pbcodec::SetEnum(&p, f, 9);
  pbcodec::SetEnum(&p, f, Comm::PC);
  EXPECT_EQ(pbcodec::GetEnum(p, f), 1);
  std::string out;
  ASSERT_FALSE(Encode(p, &out));
  // One value only: were 9 left among the unknown fields, 08 09 would be sent as well and could
  // win on reading.
  EXPECT_EQ(out, Bytes({0x08, 0x01}));
  pbcodec::ClearEnum(&p, f);
  EXPECT_FALSE(pbcodec::HasEnum(p, f));
}

TEST(OpenEnum, DefaultIsFirstDeclaredValue) {
  MessageType::ModbusFunctionInfo info;
  const auto* f = Field(info, "func_type");
  // With no value set, proto2 falls back to the first one declared, here 1, not 0.
  EXPECT_EQ(pbcodec::GetEnum(info, f), 1);
  EXPECT_EQ(pbcodec::EnumText(f->enum_type(), pbcodec::GetEnum(info, f)), "COIL");
}

TEST(EnumText, NameOrDigits) {
  const auto* e = Comm::Authority_descriptor();
  EXPECT_EQ(pbcodec::EnumText(e, 3), "ADMINISTRATOR");
  EXPECT_EQ(pbcodec::EnumText(e, 7), "7");
  EXPECT_EQ(pbcodec::EnumText(e, -12), "-12");
}

TEST(EnumFromJSON, Table) {
  using J = nlohmann::json;
  struct Case {
    J in;
    bool ok;
    int want;
  };
  // Names match exactly, with case and spaces counted. Numbers need no declared name but must be
  // whole and fit an int32: 2147483647 passes, 2147483648 does not, and 3.0 counts as 3.
  const Case cases[] = {
      {"PC", true, 1},
      {2, true, 2},
      {9, true, 9},
      {-3, true, -3},
      {2147483647, true, 2147483647},
      {J(3.0), true, 3},
      {"pc", false, 0},
      {"", false, 0},
      {" PC", false, 0},
      {2147483648u, false, 0},
      {J(-2147483649LL), false, 0},
      {1.5, false, 0},
      {true, false, 0},
      {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -100, so an output left unwritten shows up.
    int n = -100;
    toolbelt::Error e = pbcodec::EnumFromJSON(Comm::Authority_descriptor(), c.in, &n);
    EXPECT_EQ(!e, c.ok) << c.in.dump();
    if (c.ok) {
      EXPECT_EQ(n, c.want) << c.in.dump();
    } else {
      EXPECT_EQ(e.Text(), "invalid value for enum Comm.Authority: " + c.in.dump()) << c.in.dump();
    }
  }
}

TEST(LogRoute, LibprotobufLinesGoToTheSink) {
  std::vector<std::pair<pbcodec::LogLevel, std::string>> lines;
  // The sink holds lines by reference, so it is removed before lines goes out of scope.
  pbcodec::SetProtobufLogSink([&](pbcodec::LogLevel l, std::string_view t) { lines.emplace_back(l, std::string(t)); });
  testing::internal::CaptureStderr();
  Comm::Publish pub;
  // The runtime's own checking parse logs an error for a missing field.
  EXPECT_FALSE(pub.ParseFromString(Bytes({0x12, 0x00})));
  const std::string err = testing::internal::GetCapturedStderr();
  pbcodec::SetProtobufLogSink(nullptr);
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, pbcodec::LogLevel::kError);
  EXPECT_NE(lines[0].second.find("Comm.Publish"), std::string::npos);
}

// inflateInit2 takes 15 for the largest window, plus 16 to expect a gzip wrapper. Everything is
// inflated in one call, so the result must fit the 1 MiB buffer, or Z_STREAM_END is not reached.
std::string Gunzip(std::string_view gz) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST(DescriptorRecord, GzipOfTheFileAndIndex) {
  pbcodec::DescriptorRecord pub = pbcodec::LegacyDescriptor(Comm::Publish::descriptor());
  // Publish is the second message in its file, hence 1; message_type(1) below confirms it.
  EXPECT_EQ(pub.index, std::vector<int>{1});
  ASSERT_GE(pub.gzip.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(pub.gzip[0]), 0x1F);  // gzip magic
  EXPECT_EQ(static_cast<unsigned char>(pub.gzip[1]), 0x8B);
  google::protobuf::FileDescriptorProto fdp;
  ASSERT_TRUE(fdp.ParseFromString(Gunzip(pub.gzip)));
  EXPECT_EQ(fdp.name(), "protocal/publish.proto");
  EXPECT_EQ(fdp.package(), "Comm");
  ASSERT_EQ(fdp.message_type_size(), 2);
  EXPECT_EQ(fdp.message_type(1).name(), "Publish");

  pbcodec::DescriptorRecord auth = pbcodec::LegacyDescriptor(Comm::Authority_descriptor());
  EXPECT_EQ(auth.index, std::vector<int>{0});
  ASSERT_TRUE(fdp.ParseFromString(Gunzip(auth.gzip)));
  EXPECT_EQ(fdp.name(), "protocal/comm.proto");
}

// Each thread writes its own slot and the slots are read after the joins, so the test needs no
// lock. Equal data pointers show one stored buffer; the last check expects another message,
// Property, to share it too.
TEST(DescriptorRecord, ConcurrentFirstDemandsShareOneResult) {
  const auto* d = CodecTest::Scalars::descriptor();
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = pbcodec::LegacyDescriptor(d).gzip.data(); });
  }
  for (auto& t : threads) t.join();
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(pbcodec::LegacyDescriptor(CodecTest::Property::descriptor()).gzip.data(), seen[0]);
}

}  // namespace
