// Record JSON: what is left out, key order, number forms, the oneof, failure
// on values JSON cannot carry.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "codec_test.pb.h"
#include "message_type/tracking.pb.h"
#include "selvane/pbcodec/enums.h"
#include "selvane/pbcodec/record_json.h"
#include "protocal/comm.pb.h"
#include "protocal/publish.pb.h"

namespace {

// An error is recorded as a test failure but does not stop the test, so the caller's comparison
// still runs on whatever text came back.
std::string Record(const google::protobuf::Message& m) {
  std::string out;
  toolbelt::Error e = pbcodec::RecordJSON(m, &out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

TEST(RecordJSON, SchemaEdgeCases) {
  Comm::Property p;
  p.set_authority(Comm::TP);
  EXPECT_EQ(Record(p), R"({"authority":0})");

  Comm::Publish pub;
  // The largest uint64 lies beyond the integers a double holds exactly, so the digits come out
  // right only if the value is written as an integer.
  pub.set_time_stamp(18446744073709551615ull);
  EXPECT_EQ(Record(pub), R"({"time_stamp":18446744073709551615})");

  Comm::PublishElement el;
  el.set_hash(1);
  // Bytes set to empty are left out of the record, unlike a text field set to empty, which the
  // Fields test expects as "".
  el.set_data("");
  EXPECT_EQ(Record(el), R"({"hash":1})");
  // The bytes 01 FF 68 69 are written as padded base64, including the one that is not valid UTF-8.
  el.set_data("\x01\xFFhi");
  EXPECT_EQ(Record(el), R"({"hash":1,"data":"Af9oaQ=="})");

  Comm::Property undeclared;
  // SetEnum takes a plain number, which lets the test store 9 although the schema declares no such
  // authority.
  pbcodec::SetEnum(&undeclared, undeclared.GetDescriptor()->field(0), 9);
  EXPECT_EQ(Record(undeclared), R"({"authority":9})");
}

// Each case fills a fresh message, so a field set by one case cannot show up in the next. The
// expected text is compared whole, which also fixes key order and the absence of blanks.
TEST(RecordJSON, Fields) {
  using S = CodecTest::Scalars;
  struct Case {
    const char* name;
    std::function<void(S*)> fill;
    const char* want;
  };
  const Case cases[] = {
      {"nothing set", [](S*) {}, "{}"},
      {"defaults are written when set",
       [](S* s) {
         s->set_i32(0);
         s->set_b(false);
         s->set_s("");
       },
       R"({"i32":0,"b":false,"s":""})"},
      {"64-bit plain",
       [](S* s) {
         // The lowest int64 cannot be written as one literal, because 9223372036854775808
         // overflows long long before the minus applies; hence the - 1.
         s->set_i64(-9223372036854775807LL - 1);
         // This is 2^53 + 1, the first integer a double cannot hold. A writer that went through
         // double would end it in 992 instead of 993.
         s->set_sf64(9007199254740993LL);
       },
       R"({"i64":-9223372036854775808,"sf64":9007199254740993})"},
      {"float shortest as float", [](S* s) { s->set_fl(0.1f); }, R"({"fl":0.1})"},
      {"double shortest", [](S* s) { s->set_db(0.1); }, R"({"db":0.1})"},
      {"small exponent", [](S* s) { s->set_db(1e-7); }, R"({"db":1e-7})"},
      {"small exponent with digits", [](S* s) { s->set_db(1.5e-8); }, R"({"db":1.5e-8})"},
      {"1e-6 is plain", [](S* s) { s->set_db(1e-6); }, R"({"db":0.000001})"},
      {"large exponent", [](S* s) { s->set_db(1e21); }, R"({"db":1e+21})"},
      {"below 1e21 is plain", [](S* s) { s->set_db(1.2345678901234568e20); }, R"({"db":123456789012345680000})"},
      {"integral double", [](S* s) { s->set_db(3.0); }, R"({"db":3})"},
      {"negative zero", [](S* s) { s->set_db(-0.0); }, R"({"db":-0})"},
      {"float max", [](S* s) { s->set_fl(std::numeric_limits<float>::max()); }, R"({"fl":3.4028235e+38})"},
      {"sub-message empty", [](S* s) { s->mutable_inner(); }, R"({"inner":{}})"},
      {"empty lists left out", [](S* s) { s->add_rinner()->set_a(2); }, R"({"rinner":[{"a":2}]})"},
      {"lists",
       [](S* s) {
         s->add_ri64(-1);
         s->add_ri64(5);
         s->add_rfl(1.5f);
         s->add_rs(std::string("x"));  // the const char* overload trips a false -Wrestrict at -O3
         s->add_re(CodecTest::COIL);
       },
       R"({"ri64":[-1,5],"rfl":[1.5],"rs":["x"],"re":[1]})"},
      {"enumeration as number", [](S* s) { s->set_e(CodecTest::HOLDING); }, R"({"e":3})"},
      {"empty bytes left out even when set", [](S* s) { s->set_by(""); }, "{}"},
      {"schema name as key", [](S* s) { s->set_dh_info(4); }, R"({"DH_Info":4})"},
      {"text escaped, UTF-8 kept, invalid bytes replaced",
       [](S* s) { s->set_s("é\"\\\n\x01\xFFz"); },
       "{\"s\":\"é\\\"\\\\\\n\\u0001\\ufffdz\"}"},
  };
  for (const Case& c : cases) {
    S s;
    c.fill(&s);
    EXPECT_EQ(Record(s), c.want) << c.name;
  }
}

// The time stamp is set first and yet written last: neither the order of the setter calls nor the
// field numbers decide where a key goes.
TEST(RecordJSON, DeclarationOrderNotNumberOrder) {
  CodecTest::Envelope env;
  env.set_time_stamp(7);
  env.mutable_property()->set_authority(CodecTest::PC);
  env.mutable_data()->set_a(1);
  EXPECT_EQ(Record(env), R"({"property":{"authority":1},"data":{"a":1},"time_stamp":7})");
}

// The oneof is written as an object under its own name, holding the one member that is set, or as
// null when none is. Each setter call replaces the member before it, so p can be reused without
// clearing.
TEST(RecordJSON, Oneof) {
  MessageType::ParamData p;
  EXPECT_EQ(Record(p), R"({"OneParam":null})");
  p.set_bool_value(true);
  EXPECT_EQ(Record(p), R"({"OneParam":{"BoolValue":true}})");
  p.set_int_value(-4);
  EXPECT_EQ(Record(p), R"({"OneParam":{"IntValue":-4}})");
  p.set_double_value(2.5);
  EXPECT_EQ(Record(p), R"({"OneParam":{"DoubleValue":2.5}})");
  p.set_string_value("a");
  EXPECT_EQ(Record(p), R"({"OneParam":{"StringValue":"a"}})");

  CodecTest::ParamData q;  // oneof after a plain field
  q.set_name("n");
  // Zero is still written, because what counts for a oneof member is that it was set, not its
  // value.
  q.set_int_value(0);
  EXPECT_EQ(Record(q), R"({"name":"n","OneParam":{"IntValue":0}})");
}

TEST(RecordJSON, NonFiniteFailsTheWholeRecord) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {INFINITY, "json: unsupported value: +Inf"},
      {-INFINITY, "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    CodecTest::Scalars s;
    s.set_i32(1);
    s.mutable_inner()->set_a(1);
    // The bad value sits in a list inside a sub-message, behind fields that are valid on their
    // own, so the error has to travel up through the nesting.
    s.mutable_inner()->add_v(c.v);
    std::string out = "prefix";
    toolbelt::Error e = pbcodec::AppendRecordJSON(&out, s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text(), c.text);
    // The text that was there before the call must remain, with no half-written record after it.
    EXPECT_EQ(out, "prefix");
  }
  // A float field is checked separately from the doubles above.
  CodecTest::Scalars f;
  f.set_fl(std::numeric_limits<float>::quiet_NaN());
  std::string out;
  EXPECT_TRUE(pbcodec::RecordJSON(f, &out));
}

}  // namespace
