// MessageToMap and MapToMessage over the controller's own types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "selvane/utility_function/message_map.h"
#include "message_type/base.pb.h"
#include "message_type/modbus_function.pb.h"
#include "message_type/modbus_server_start_info.pb.h"
#include "message_type/reg_pl.pb.h"
#include "message_type/tracking.pb.h"
#include "selvane/pbcodec/codec.h"
#include "protocal/comm.pb.h"
#include "protocal/response_header.pb.h"
#include "request_publish_topic.pb.h"
#include "response_rpc_table.pb.h"

namespace {

using utility_function::Map;
using utility_function::MapToMessage;
using utility_function::MessageToMap;

// An Error converts to true when something failed. EXPECT rather than ASSERT, because ASSERT
// cannot be used in a function that returns a value; the caller goes on with whatever out holds.
Map ToMap(const google::protobuf::Message& m) {
  Map out;
  toolbelt::Error e = MessageToMap(m, &out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

// Gives the wire bytes, so that two messages can be compared including which fields are present,
// and doubles as a check that the message encodes at all.
std::string Encoded(const google::protobuf::Message& m) {
  std::string out;
  toolbelt::Error e = pbcodec::Encode(m, &out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

TEST(MessageToMap, ReplyForms) {
  ResponseMessageType::Uint64_RpcTable reply;
  reply.mutable_header()->set_time_stamp(1700000000123ull);
  reply.mutable_header()->set_package_left(-2);
  reply.mutable_property()->set_authority(Comm::ADMINISTRATOR);
  auto* row = reply.mutable_data()->add_element();
  row->set_path("/rpc/x");
  // Above the int32 maximum of 2147483647: read through a signed getter it would come out as
  // -294967296.
  row->set_hash(4000000000u);
  // request/response type names and error_code left unset
  const Map m = ToMap(reply);
  // Comparing the whole text pins the sorted key order as well as the values: data comes before
  // header although header was set first. The unset error_code sub-message shows as null, not as
  // an empty object.
  EXPECT_EQ(m.dump(),
            R"({"data":{"element":[{"hash":4000000000,"path":"/rpc/x","request_message_type":null,)"
            R"("response_message_type":null}]},"error_code":null,)"
            R"("header":{"error_code":null,"package_left":-2,"time_stamp":"1700000000123"},)"
            R"("property":{"authority":"ADMINISTRATOR"}})");
  // dump prints signed and unsigned integers alike, so the JSON kind needs its own check.
  EXPECT_TRUE(m["header"]["package_left"].is_number_integer());
  EXPECT_TRUE(m["data"]["element"][0]["hash"].is_number_unsigned());

  ResponseMessageType::Uint64_RpcTable empty;
  // Touching data makes the sub-message present but empty. It then appears as an object with an
  // empty list, where an absent one would be null.
  empty.mutable_data();
  EXPECT_EQ(ToMap(empty)["data"].dump(), R"({"element":[]})");
}

TEST(MessageToMap, ScalarForms) {
  MessageType::Bytes b;
  // The bytes are 01 FF 68 69: the hex escape ends at h, which is no hex digit. Three bytes give
  // Af9o and the last one gives aQ with two padding signs.
  b.set_data("\x01\xFFhi");
  EXPECT_EQ(ToMap(b).dump(), R"({"data":"Af9oaQ=="})");

  MessageType::Float f;
  f.set_data(0.1f);
  const Map fm = ToMap(f);
  EXPECT_TRUE(fm["data"].is_number_float());
  // A plain widening of 0.1f is not equal to the double 0.1, so this exact comparison holds only
  // if the value went through its shortest digits.
  EXPECT_EQ(fm["data"].get<double>(), 0.1);

  MessageType::DoubleList d;
  d.add_data(std::nan(""));
  d.add_data(INFINITY);
  d.add_data(-INFINITY);
  d.add_data(-0.5);
  EXPECT_EQ(ToMap(d).dump(), R"({"data":["NaN","Infinity","-Infinity",-0.5]})");

  MessageType::Int64List l;
  l.add_data(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ToMap(l).dump(), R"({"data":["-9223372036854775808"]})");

  MessageType::String s;
  // FF cannot occur in valid UTF-8. It is expected back as U+FFFD, which is EF BF BD in UTF-8.
  s.set_data("ok\xFF");
  const Map sm = ToMap(s);
  EXPECT_EQ(sm["data"].get<std::string>(), "ok\xEF\xBF\xBD");
  // dump throws on invalid UTF-8 by default, so a string that slipped through unrepaired would
  // surface here.
  EXPECT_NO_THROW(sm.dump());
}

// An unset member leaves no key at all, unlike an ordinary unset field, which would be null. A map
// with several nulls from one oneof would also hide which member was chosen.
TEST(MessageToMap, OneofOnlySetMember) {
  MessageType::ParamData p;
  EXPECT_EQ(ToMap(p).dump(), "{}");
  p.set_int_value(3);
  EXPECT_EQ(ToMap(p).dump(), R"({"int_value":3})");
}

TEST(MessageToMap, UndeclaredEnumerationRoundTrip) {
  Comm::Property p;
  // 08 is the tag of field 1 with the varint wire type and 09 is the value, a number without a
  // name in Comm.Authority.
  ASSERT_FALSE(pbcodec::Decode(std::string("\x08\x09", 2), &p));
  const Map m = ToMap(p);
  EXPECT_EQ(m.dump(), R"({"authority":9})");
  Comm::Property back;
  ASSERT_FALSE(MapToMessage(m, &back));
  // Equal bytes show that the number survived both directions and was not dropped or replaced by a
  // default.
  EXPECT_EQ(Encoded(back), std::string("\x08\x09", 2));
}

// With nothing in the map, whatever is present afterwards comes from the default-filling pass:
// first the sub-messages exist, then the required scalars inside them have values. The repeated
// field stays empty, since a list has no required element.
TEST(MapToMessage, EmptyMapGivesCompleteRequest) {
  RequestMessageType::Topic req;
  ASSERT_FALSE(MapToMessage(Map::object(), &req));
  ASSERT_TRUE(req.has_header() && req.has_property() && req.has_data());
  EXPECT_TRUE(req.header().has_time_stamp());
  EXPECT_EQ(req.property().authority(), Comm::TP);
  EXPECT_TRUE(req.data().has_topic_hash() && req.data().has_time_min() && req.data().has_time_max());
  EXPECT_EQ(req.data().element_hash_list_size(), 0);
  EXPECT_EQ(pbcodec::FirstMissingRequired(req), "");
  Encoded(req);

  RequestMessageType::Topic from_null;  // a map never filled is null: the same as empty
  ASSERT_FALSE(MapToMessage(Map(), &from_null));
  EXPECT_EQ(Encoded(from_null), Encoded(req));
}

// Shows where the default filling stops: singular sub-messages are created even when optional,
// scalars are set only when required, and oneof members are left alone.
TEST(MapToMessage, OptionalPartsAfterTheFill) {
  MessageType::PlRegData pl;
  ASSERT_FALSE(MapToMessage(Map::parse(R"({"id":1})"), &pl));
  EXPECT_TRUE(pl.has_value());  // optional sub-message still created
  EXPECT_EQ(pl.name(), "");
  EXPECT_TRUE(pl.has_name());

  MessageType::ModbusServerStartInfo info;
  // The null for ip counts as not given, and as ip is optional nothing fills it in. response_delay
  // is missing from the map too, yet gets set because it is required.
  ASSERT_FALSE(MapToMessage(Map::parse(R"({"ip":null,"port":502})"), &info));
  EXPECT_FALSE(info.has_ip());  // optional scalar stays unset
  EXPECT_EQ(info.port(), 502u);
  EXPECT_TRUE(info.has_response_delay());

  MessageType::ModbusFunctionInfo fn;  // an enumeration without 0 gets its first value
  ASSERT_FALSE(MapToMessage(Map::object(), &fn));
  EXPECT_TRUE(fn.has_func_type());
  EXPECT_EQ(fn.func_type(), MessageType::COIL);
  // Reads the number back as a name, so the default is a declared value and not a bare number.
  EXPECT_EQ(ToMap(fn)["func_type"], "COIL");

  MessageType::ParamData p;
  ASSERT_FALSE(MapToMessage(Map::object(), &p));
  // Setting a default on a oneof member would choose a case the map never asked for, so an empty
  // map must leave the oneof unset.
  EXPECT_EQ(p.OneParam_case(), MessageType::ParamData::ONEPARAM_NOT_SET);
  ASSERT_FALSE(MapToMessage(Map::parse(R"({"doubleValue":2.5})"), &p));
  EXPECT_EQ(p.double_value(), 2.5);
}

TEST(MapToMessage, KeysNullsAndUnknowns) {
  Response::Header h;
  // Mixes both key spellings in one map. The unknown key holds a nested list, which must be
  // skipped whole without its inner types being judged.
  ASSERT_FALSE(
      MapToMessage(Map::parse(R"({"timeStamp":"5","package_left":null,"nope":[1,{"x":2}],"errorCode":7})"), &h));
  EXPECT_EQ(h.time_stamp(), 5u);
  EXPECT_EQ(h.package_left(), 0);  // null: unset, then the default
  EXPECT_EQ(h.error_code(), 7u);

  // Both keys name the same field. They are distinct to the JSON object, so the parser keeps both
  // and the clash has to be found during conversion.
  toolbelt::Error e = MapToMessage(Map::parse(R"({"timeStamp":"5","time_stamp":6})"), &h);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "json转proto失败: duplicate field \"time_stamp\" in Response.Header");
}

TEST(MapToMessage, ExactIntegers) {
  struct Case {
    const char* json;
    uint64_t want;
  };
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, and
  // 18446744073709551615 is 2^64 - 1. Any detour through double shows up as a wrong value.
  // Exponents and zero fractions are accepted, in strings too, as long as the value is whole.
  const Case cases[] = {
      {R"({"data":9007199254740993})", 9007199254740993ull},
      {R"({"data":"9007199254740993"})", 9007199254740993ull},
      {R"({"data":18446744073709551615})", 18446744073709551615ull},
      {R"({"data":"18446744073709551615"})", 18446744073709551615ull},
      {R"({"data":"1e3"})", 1000},
      {R"({"data":"12.000"})", 12},
      {R"({"data":1e3})", 1000},
      {R"({"data":-0})", 0},
  };
  for (const Case& c : cases) {
    MessageType::Uint64 u;
    toolbelt::Error e = MapToMessage(Map::parse(c.json), &u);
    ASSERT_FALSE(e) << c.json << ": " << e.Text();
    EXPECT_EQ(u.data(), c.want) << c.json;
  }
  // The minimum has no positive counterpart in int64, so parsing the digits first and negating
  // afterwards would overflow.
  MessageType::Int64 i;
  ASSERT_FALSE(MapToMessage(Map::parse(R"({"data":-9223372036854775808})"), &i));
  EXPECT_EQ(i.data(), std::numeric_limits<int64_t>::min());
  // One above the minimum: as a double this would round to -9223372036854775808.
  ASSERT_FALSE(MapToMessage(Map::parse(R"({"data":"-9223372036854775807"})"), &i));
  EXPECT_EQ(i.data(), -9223372036854775807LL);
}

TEST(MapToMessage, AcceptedValues) {
  struct Case {
    // Serves only as a prototype for New, so the declared messages stay empty and can be shared
    // between cases.
    const google::protobuf::Message* type;
    const char* json;
    const char* want_map;
  };
  MessageType::Int32 i32;
  MessageType::Float fl;
  MessageType::Double db;
  MessageType::Bytes by;
  MessageType::String st;
  Comm::Property prop;
  MessageType::BoolList bl;
  // want_map is the canonical form after a round trip, which may differ from the input. The bytes
  // text -_8 uses the URL alphabet without padding: its values 62, 63 and 60 give the bytes FB FF,
  // written back as +/8=. Likewise 3 in a float field returns as 3.0, the enumeration number 2 as
  // its name, and a null list as an empty one.
  const Case cases[] = {
      {&i32, R"({"data":"12"})", R"({"data":12})"},
      {&i32, R"({"data":"-2147483648"})", R"({"data":-2147483648})"},
      {&i32, R"({"data":100.0})", R"({"data":100})"},
      {&i32, R"({"data":2147483647})", R"({"data":2147483647})"},
      {&fl, R"({"data":"NaN"})", R"({"data":"NaN"})"},
      {&fl, R"({"data":"-Infinity"})", R"({"data":"-Infinity"})"},
      {&fl, R"({"data":"1.5"})", R"({"data":1.5})"},
      {&fl, R"({"data":3})", R"({"data":3.0})"},
      {&db, R"({"data":1e308})", R"({"data":1e+308})"},
      {&by, R"({"data":"-_8"})", R"({"data":"+/8="})"},
      {&by, R"({"data":""})", R"({"data":""})"},
      {&st, R"({"data":"机器人"})", R"({"data":"机器人"})"},
      {&prop, R"({"authority":"PC"})", R"({"authority":"PC"})"},
      {&prop, R"({"authority":2})", R"({"authority":"TP_SIMMULATOR"})"},
      {&bl, R"({"data":[true,false]})", R"({"data":[true,false]})"},
      {&bl, R"({"data":null})", R"({"data":[]})"},
  };
  for (const Case& c : cases) {
    // New creates an empty message of the prototype's own type, owned here by the unique_ptr.
    std::unique_ptr<google::protobuf::Message> m(c.type->New());
    toolbelt::Error e = MapToMessage(Map::parse(c.json), m.get());
    ASSERT_FALSE(e) << c.json << ": " << e.Text();
    EXPECT_EQ(ToMap(*m).dump(), c.want_map) << c.json;
  }
}

TEST(MapToMessage, RefusedValues) {
  struct Case {
    const google::protobuf::Message* type;
    const char* json;
    // The text without the outer prefix; the loop checks it both behind the prefix and alone
    // through Innermost.
    const char* inner;
  };
  MessageType::Int32 i32;
  MessageType::Uint32 u32;
  MessageType::Uint64 u64;
  MessageType::Int64 i64;
  MessageType::Float fl;
  MessageType::Bool bo;
  MessageType::String st;
  MessageType::Bytes by;
  MessageType::BoolList bl;
  Comm::Property prop;
  RequestMessageType::Topic topic;
  MessageType::ParamData pd;
  // Several values sit just past a limit or would pass a careless conversion: 4294967297 is 2^32 +
  // 1 and would truncate to 1, while inf and 0x10 are forms strtod takes. 18446744073709551616 is
  // 2^64, too big for a JSON integer, so the parser makes it a double and the message prints it
  // rounded; the string form keeps its digits. For a nested field the error names the type that
  // declares it, MessageType.Topic, not the outer message.
  const Case cases[] = {
      {&i32, R"({"data":2147483648})", "invalid value for int32 field MessageType.Int32.data: 2147483648"},
      {&i32, R"({"data":4294967297})", "invalid value for int32 field MessageType.Int32.data: 4294967297"},
      {&i32, R"({"data":1.5})", "invalid value for int32 field MessageType.Int32.data: 1.5"},
      {&i32, R"({"data":"1.5"})", "invalid value for int32 field MessageType.Int32.data: \"1.5\""},
      {&i32, R"({"data":"abc"})", "invalid value for int32 field MessageType.Int32.data: \"abc\""},
      {&i32, R"({"data":" 1"})", "invalid value for int32 field MessageType.Int32.data: \" 1\""},
      {&i32, R"({"data":"01"})", "invalid value for int32 field MessageType.Int32.data: \"01\""},
      {&i32, R"({"data":true})", "invalid value for int32 field MessageType.Int32.data: true"},
      {&u32, R"({"data":-1})", "invalid value for uint32 field MessageType.Uint32.data: -1"},
      {&u32, R"({"data":4294967296})", "invalid value for uint32 field MessageType.Uint32.data: 4294967296"},
      {&u32, R"({"data":4294967297})", "invalid value for uint32 field MessageType.Uint32.data: 4294967297"},
      {&u64, R"({"data":18446744073709551616})",
       "invalid value for uint64 field MessageType.Uint64.data: 1.8446744073709552e+19"},
      {&u64, R"({"data":"18446744073709551616"})",
       "invalid value for uint64 field MessageType.Uint64.data: \"18446744073709551616\""},
      {&u64, R"({"data":"-1"})", "invalid value for uint64 field MessageType.Uint64.data: \"-1\""},
      {&i64, R"({"data":"9223372036854775808"})",
       "invalid value for int64 field MessageType.Int64.data: \"9223372036854775808\""},
      {&fl, R"({"data":1e39})", "invalid value for float field MessageType.Float.data: 1e+39"},
      {&fl, R"({"data":"inf"})", "invalid value for float field MessageType.Float.data: \"inf\""},
      {&fl, R"({"data":"0x10"})", "invalid value for float field MessageType.Float.data: \"0x10\""},
      {&bo, R"({"data":"true"})", "invalid value for bool field MessageType.Bool.data: \"true\""},
      {&bo, R"({"data":1})", "invalid value for bool field MessageType.Bool.data: 1"},
      {&st, R"({"data":5})", "invalid value for string field MessageType.String.data: 5"},
      {&by, R"({"data":"!!"})", "invalid value for bytes field MessageType.Bytes.data: \"!!\""},
      {&bl, R"({"data":true})", "invalid value for repeated bool field MessageType.BoolList.data: true"},
      {&bl, R"({"data":[null]})", "invalid value for repeated bool field MessageType.BoolList.data: null"},
      {&prop, R"({"authority":"pc"})", "invalid value for enum Comm.Authority: \"pc\""},
      {&prop, R"({"authority":2147483648})", "invalid value for enum Comm.Authority: 2147483648"},
      {&topic, R"({"data":5})", "invalid value for message field RequestMessageType.Topic.data: 5"},
      {&topic, R"({"data":{"topicHash":"x"}})",
       "invalid value for int32 field MessageType.Topic.topic_hash: \"x\""},
      {&pd, R"({"bool_value":true,"intValue":2})",
       "error parsing \"intValue\", oneof MessageType.ParamData.OneParam is already set"},
      {&pd, R"([1])", "invalid value for message MessageType.ParamData: [1]"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<google::protobuf::Message> m(c.type->New());
    toolbelt::Error e = MapToMessage(Map::parse(c.json), m.get());
    ASSERT_TRUE(e) << c.json;
    EXPECT_EQ(e.Text(), std::string("json转proto失败: ") + c.inner) << c.json;
    // Callers can get the cause without the prefix, so both forms are part of what the tests hold
    // fixed.
    EXPECT_EQ(e.Innermost(), c.inner);
  }
}

TEST(MapToMessage, MapThatJSONCannotCarry) {
  struct Case {
    // Held as a Map and not as JSON text, because none of these values can be written in JSON.
    Map in;
    const char* text;
  };
  Map nan_deep = Map::object();
  // The key is unknown to the message and would otherwise be ignored. The failure shows that the
  // whole map is checked, nested arrays included, not just the matched fields.
  nan_deep["ignored"] = Map::array({1, std::nan("")});
  // A braced list of pairs that start with a string becomes an object, so each of these is an
  // object with the key data.
  const Case cases[] = {
      {Map{{"data", std::nan("")}}, "map转json失败: json: unsupported value: NaN"},
      {Map{{"data", INFINITY}}, "map转json失败: json: unsupported value: +Inf"},
      {nan_deep, "map转json失败: json: unsupported value: NaN"},
      {Map{{"data", Map::binary({1, 2})}}, "map转json失败: json: unsupported type: binary"},
  };
  for (const Case& c : cases) {
    MessageType::Double d;
    toolbelt::Error e = MapToMessage(c.in, &d);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text(), c.text);
  }
}

TEST(MapToMessage, InvalidUTF8InMapStringsIsReplaced) {
  MessageType::String s;
  // Built in code because Map::parse refuses text with invalid UTF-8, so such a string can only
  // come from a map filled by hand.
  Map in = Map::object();
  in["data"] = std::string("a\xFF");
  ASSERT_FALSE(MapToMessage(in, &s));
  EXPECT_EQ(s.data(), "a\xEF\xBF\xBD");
}

// Compares wire bytes after map, text, map and message. This works because reply leaves nothing
// for the default filling to add; a required field left out here would appear in back and make the
// bytes differ.
TEST(MapToMessage, RoundTripOfAFilledMessage) {
  ResponseMessageType::Uint64_RpcTable reply;
  reply.mutable_header()->set_time_stamp(18446744073709551615ull);
  reply.mutable_header()->set_package_left(std::numeric_limits<int32_t>::min());
  // 2^63 + 1 is beyond int64 and has no exact double, so both a signed read and a rounded one
  // would change it.
  reply.mutable_header()->set_error_code(0x8000000000000001ull);
  reply.mutable_property()->set_authority(Comm::PC);
  reply.mutable_error_code()->set_data(1);
  for (int i = 0; i < 3; ++i) {
    auto* row = reply.mutable_data()->add_element();
    row->set_path("/rpc/" + std::to_string(i));
    // Gives 0, 1000000007 and 2000000014. The zero in the first row is a set field and must come
    // back as present.
    row->set_hash(static_cast<uint32_t>(i) * 1000000007u);
    row->set_request_message_type("RequestMessageType.Void");
    row->set_response_message_type("ResponseMessageType.Uint64(x)");
  }
  const Map m = ToMap(reply);
  ResponseMessageType::Uint64_RpcTable back;
  ASSERT_FALSE(MapToMessage(Map::parse(m.dump()), &back));
  EXPECT_EQ(Encoded(back), Encoded(reply));
}

}  // namespace
