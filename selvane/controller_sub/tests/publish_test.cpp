// Frames and the pushes made from them, per kind of subscription.
#include <gtest/gtest.h>

#include <cmath>

#include "selvane/controller_sub/tests/frames.h"
#include "selvane/controller_sub/publish.h"
#include "message_type/base.pb.h"
#include "message_type/reg_mr_value.pb.h"
#include "message_type/reg_r_value.pb.h"

using namespace controller_sub;

namespace {

// The partial form skips the check for required fields, so even an incomplete message yields its
// bytes instead of failing here.
std::string Bytes(const google::protobuf::Message& m) {
  std::string s;
  EXPECT_TRUE(m.SerializePartialToString(&s));
  return s;
}

std::string RValue(bool valid, double d) {
  MessageType::RValue r;
  r.set_is_valid(valid);
  r.set_data(d);
  return Bytes(r);
}

std::string Uint32(uint32_t v) {
  MessageType::Uint32 m;
  m.set_data(v);
  return Bytes(m);
}

std::string Float(float v) {
  MessageType::Float m;
  m.set_data(v);
  return Bytes(m);
}

std::string Double(double v) {
  MessageType::Double m;
  m.set_data(v);
  return Bytes(m);
}

// Folds both outcomes into one string, so a failed push is compared with the same EXPECT_EQ as a
// written one.
std::string Text(const Push& p) { return p.err ? "error: " + p.err.Text() : p.text; }

}  // namespace

// A frame is a four-byte hash, low byte first, followed by a serialized Comm::Publish.
TEST(Frames, Split) {
  int32_t h = 0;
  Comm::Publish p;
  // Three bytes are one short of the hash. The explicit length matters in these literals, since a
  // plain C string would end at the first zero byte.
  EXPECT_EQ(ParseFrame(std::string("\x39\x30\x00", 3), &h, &p).Text(), "响应数据太短");

  std::string body = Bytes(PublishOf({{1, "x"}}));
  // 0x39 0x30 0x00 0x00 read low byte first is 0x3039, which is 12345.
  ASSERT_FALSE(ParseFrame(std::string("\x39\x30\x00\x00", 4) + body, &h, &p));
  EXPECT_EQ(h, 12345);
  EXPECT_EQ(p.element_size(), 1);

  // The hash is read as the signed key of the subscriptions.
  ASSERT_FALSE(ParseFrame(std::string("\xFF\xFF\xFF\xFF", 4) + body, &h, &p));
  EXPECT_EQ(h, -1);

  // No time stamp: a required field is missing.
  auto err = ParseFrame(std::string(4, '\0'), &h, &p);
  ASSERT_TRUE(err);
  // rfind with position 0 only matches at the start, so this checks the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(err.Text().rfind("proto解析失败: ", 0), 0u) << err.Text();
  // Both bytes have the varint continuation bit set and nothing follows, so the body already fails
  // as wire data, before required fields matter.
  EXPECT_TRUE(ParseFrame(std::string(4, '\0') + "\xFF\xFF", &h, &p));
}

TEST(Pushes, PlainTopicOnePerKnownElementInOrder) {
  // Returning false marks a hash as unknown. Hash 3 is known, but its type name resolves to no
  // message, which is a separate way for an element to yield no push.
  auto lookup = [](uint32_t hash, std::string* path, std::string* type) {
    if (hash == 1) *path = "/publish/a", *type = "MessageType.Double";
    else if (hash == 2) *path = "/publish/b", *type = "MessageType.Uint32";
    else if (hash == 3) *path = "/publish/c", *type = "No.SuchType";
    else return false;
    return true;
  };
  std::vector<std::string> got;
  auto emit = [&](Push p) { got.push_back(Text(p)); };
  // Of seven elements three give a push: 2 with 5, 1 with 1.5, and 1 with NaN as an error. Unknown
  // hash 9, the unresolvable type of 3, the undecodable byte and the empty data are passed over
  // without stopping the rest.
  TopicPushes(7,
              PublishOf({{2, Uint32(5)}, {9, Uint32(1)}, {3, Uint32(1)}, {1, "\xFF"}, {1, Double(1.5)},
                     {1, Double(NAN)}, {2, ""}}),
              lookup, emit);
  // An assertion rather than an expectation, because the lines below index got.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], R"({"topicHash":7,"path":"/publish/b","values":{"data":5}})");
  EXPECT_EQ(got[1], R"({"topicHash":7,"path":"/publish/a","values":{"data":1.5}})");
  // A NaN cannot be written; the push fails alone.
  EXPECT_EQ(got[2], "error: json: unsupported value: NaN");
}

// The element key packs the register kind in its upper 16 bits and the register number in the
// lower 16: 262145 is 4 * 65536 + 1, so kind 4 ("R"), register 1. Number 65535 fills the lower
// half without touching the kind.
TEST(Pushes, RegisterTriples) {
  const char* path = "/rpc/publish/addRegTopic";
  struct Case {
    const char* name;
    std::string regType;
    Comm::Publish frame;
    std::string want;
  } cases[] = {
      {"R 1", "R", PublishOf({{262145, RValue(true, 2.5)}}),
       R"({"topicHash":5,"path":"/rpc/publish/addRegTopic","values":[["R",1,{"is_valid":true,"data":2.5}]]})"},
      {"false and zero are written", "R", PublishOf({{262146, RValue(false, 0)}, {(4u << 16) | 65535, RValue(true, -1)}}),
       R"({"topicHash":5,"path":"/rpc/publish/addRegTopic","values":[["R",2,{"is_valid":false,"data":0}],["R",65535,{"is_valid":true,"data":-1}]]})"},
      {"empty frame", "R", PublishOf({}), R"({"topicHash":5,"path":"/rpc/publish/addRegTopic","values":null})"},
      {"kind without a name", "R", PublishOf({{(9u << 16) | 1, RValue(true, 1)}}),
       R"({"topicHash":5,"path":"/rpc/publish/addRegTopic","values":null})"},
      {"record that does not decode", "R", PublishOf({{262145, ""}, {262147, RValue(true, 3)}}),
       R"({"topicHash":5,"path":"/rpc/publish/addRegTopic","values":[["R",3,{"is_valid":true,"data":3}]]})"},
      {"SK has no record", "SK", PublishOf({{(5u << 16) | 1, RValue(true, 1)}}),
       R"({"topicHash":5,"path":"/rpc/publish/addRegTopic","values":null})"},
      {"NaN fails the push", "R", PublishOf({{262145, RValue(true, 1)}, {262146, RValue(true, NAN)}}),
       "error: json: unsupported value: NaN"},
  };
  // When no element survives, values is null and not an empty array. An undecodable record is left
  // out alone, whereas one NaN turns the whole push into an error, even with a good record before
  // it.
  for (const auto& c : cases) EXPECT_EQ(Text(RegPush(5, path, c.regType, c.frame)), c.want) << c.name;

  MessageType::MrValue mr;
  mr.set_is_valid(true);
  mr.set_data(-3);
  EXPECT_EQ(Text(RegPush(5, path, "MR", PublishOf({{(3u << 16) | 4, Bytes(mr)}}))),
            R"({"topicHash":5,"path":"/rpc/publish/addRegTopic","values":[["MR",4,{"is_valid":true,"data":-3}]]})");
}

// The keys are packed as for registers, but the third item is the bare value instead of a record
// object. The negative hash shows that topicHash is written signed.
TEST(Pushes, IoTriples) {
  auto push = [](Comm::Publish f) { return Text(IoPush(-9, "/rpc/publish/addIoTopic", f)); };
  const std::string head = R"({"topicHash":-9,"path":"/rpc/publish/addIoTopic","values":)";
  // The shift binds tighter than the bitwise or, so the second key is 65538: kind 1, number 2.
  // Triples keep the frame's order and are not sorted by kind.
  EXPECT_EQ(push(PublishOf({{(16u << 16) | 3, Float(1.5f)}, {1u << 16 | 2, Uint32(1)}, {0 | 1, Uint32(0)}})),
            head + R"([["AI",3,1.5],["DO",2,1],["DI",1,0]]})");
  // Kind 20 names nothing; empty data and undecodable data are skipped.
  EXPECT_EQ(push(PublishOf({{(20u << 16) | 1, Uint32(1)}, {1, ""}, {2, "\xFF"}})), head + "null}");
  // RCI and RCO carry their raw bytes.
  EXPECT_EQ(push(PublishOf({{(14u << 16) | 7, std::string("\x01\x02\x03", 3)}})), head + R"([["RCI",7,"AQID"]]})");
  // A non-finite float is the canonical text of the value.
  EXPECT_EQ(push(PublishOf({{(17u << 16) | 1, Float(INFINITY)}, {(16u << 16) | 2, Float(NAN)}})),
            head + R"([["AO",1,"Infinity"],["AI",2,"NaN"]]})");
}

TEST(Pushes, TrackingPairs) {
  auto list = [](std::vector<uint64_t> v) {
    MessageType::Uint64List l;
    for (auto x : v) l.add_data(x);
    return Bytes(l);
  };
  const std::string head = R"({"topicHash":3,"path":"/rpc/publish/addTrackingTopic","values":)";
  // 65541 is 65536 + 5, and only the lower half, 5, is written. The largest uint64 must come out
  // digit for digit, which a detour through double would lose. An empty list serializes to zero
  // bytes, so key 7 gives no pair, just like the undecodable key 6.
  EXPECT_EQ(Text(TrackingPush(3, "/rpc/publish/addTrackingTopic",
                              PublishOf({{65541, list({1, 18446744073709551615ull})}, {6, "\xFF"}, {7, list({})}}))),
            head + R"([[5,[1,18446744073709551615]]]})");
  EXPECT_EQ(Text(TrackingPush(3, "/rpc/publish/addTrackingTopic", PublishOf({{1, ""}}))), head + "null}");
}

TEST(Pushes, RegisterRecordTypes) {
  EXPECT_EQ(RegRecordType("R"), "MessageType.RValue");
  EXPECT_EQ(RegRecordType("PL"), "MessageType.PlData");
  EXPECT_EQ(RegRecordType("PR"), "MessageType.PrValue");
  EXPECT_EQ(RegRecordType("SR"), "MessageType.SrValue");
  EXPECT_EQ(RegRecordType("HR"), "MessageType.HrValue");
  EXPECT_EQ(RegRecordType("MR"), "MessageType.MrValue");
  // An empty name means the type has no record message, which is why the SK case above ends with
  // null values.
  EXPECT_EQ(RegRecordType("VR"), "");
  EXPECT_EQ(RegRecordType("SK"), "");
}
