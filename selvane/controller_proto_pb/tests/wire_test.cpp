// Encoding and decoding of the controller protocol, byte for byte.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include "message_type/base.pb.h"
#include "message_type/gripper_info.pb.h"
#include "message_type/modbus_function.pb.h"
#include "message_type/modbus_start_mode.pb.h"
#include "message_type/publish_topic.pb.h"
#include "message_type/reg_pl.pb.h"
#include "message_type/rpc_table.pb.h"
#include "message_type/tool_volume.pb.h"
#include "message_type/tracking.pb.h"
#include "selvane/controller_proto_pb/new_message.h"
#include "protocal/comm.pb.h"
#include "protocal/publish.pb.h"
#include "request_base.pb.h"
#include "response_base.pb.h"
#include "selvane/controller_proto_pb/tests/wire_cases.h"

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using schema_test::FromHex;
using schema_test::FromText;
using schema_test::ToHex;

// Checks the generated message classes against fixed bytes, first from tables and then case by
// case. The table tests build messages by name with FromText or NewMessage, so a new row needs no
// new code; they cover exact encoding, refusal of incomplete messages and the decoding rules. The
// later tests use the generated classes directly, for what a table cannot show: defaults of unset
// fields, presence, oneof state and unknown fields. Each test builds its own messages, so their
// order does not matter.
TEST(Wire, EveryVectorEncodesAndDecodesExactly) {
  for (const auto& c : schema_test::EncodeCases()) {
    SCOPED_TRACE(std::string(c.type) + " {" + std::string(c.text) + "}");
    auto msg = FromText(c.type, c.text);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(msg->IsInitialized()) << msg->InitializationErrorString();
    std::string bytes;
    ASSERT_TRUE(msg->SerializeToString(&bytes));
    // Comparing as hex text makes a failure readable byte by byte.
    EXPECT_EQ(ToHex(bytes), c.hex);

    auto back = controller_proto_pb::NewMessage(c.type);
    // Decodes the expected bytes, not the ones just produced, so a mistake shared by encoder and
    // decoder cannot hide itself.
    ASSERT_TRUE(back->ParseFromString(FromHex(c.hex)));
    // Equals also compares presence: a field set to its default differs from one that is unset.
    EXPECT_TRUE(MessageDifferencer::Equals(*msg, *back)) << back->ShortDebugString();
  }
}

// The third member is searched for as part of the runtime's error text, which lists missing fields
// by their dotted path, such as header.time_stamp. The entry "data." with its final dot asks for a
// field missing inside data, not for data itself.
struct IncompleteCase {
  const char* type;
  const char* text;
  const char* missing;  // what the error must name
};

// Each case leaves out at least one required field, at the top level or in a sub-message. The
// message must parse from text, report itself incomplete, name the field and refuse to encode.
TEST(Wire, IncompleteMessagesDoNotEncode) {
  const IncompleteCase cases[] = {
      {"Comm.Property", "", "authority"},
      {"MessageType.Uint64", "", "data"},
      {"RequestMessageType.Void", "header { time_stamp: 1 }", "property"},
      {"RequestMessageType.Void", "header { } property { authority: TP }", "header.time_stamp"},
      {"MessageType.Posture", "wrist_flip: 0 arm_up_down: 0 arm_back_front: 0 arm_left_right: 0", "turn_cycle"},
      {"MessageType.GripperInfo", "gripper_id: 1 normal_slave_id: 2 rotate_slave_id: 3 name: \"a\" brand: \"b\"",
       "channel"},
      {"MessageType.ModbusStartMode", "", "start_mode"},
      {"MessageType.ModbusFunctionInfo", "func_type: COIL", "func_addr_info"},
      {"MessageType.InterferencePreventionAreaInfo",
       "id: 1 is_valid: true is_enable: true name: \"\" comment: \"\" priority: 0 input_signal_type: 0 "
       "input_signal_num: 0 output_signal_type: 0 output_signal_num: 0 group_id: 0 set_method: 0 "
       "inside_or_outside: false user_frame_num: 0 tool_frame_num: 0 length_x: 0 length_y: 0 length_z: 0 "
       "vertex_2 {}",
       "vertex_1"},
      {"RequestMessageType.MotionInstruction", "header { time_stamp: 1 } property { authority: TP } data { }",
       "data."},
      {"ResponseMessageType.Uint64_PlRegValue",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } error_code { data: 0 }",
       "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " {" + c.text + "}");
    auto msg = FromText(c.type, c.text);
    ASSERT_NE(msg, nullptr);
    EXPECT_FALSE(msg->IsInitialized());
    EXPECT_NE(msg->InitializationErrorString().find(c.missing), std::string::npos)
        << msg->InitializationErrorString();
    // The runtime refuses: either a false result or its fatal-check exception.
    std::string bytes;
    // Starts as true, so the check below passes only if the call returned false or threw.
    bool encoded = true;
    try {
      encoded = msg->SerializeToString(&bytes);
    } catch (const std::exception&) {
      encoded = false;
    }
    EXPECT_FALSE(encoded);
  }
}

// Pairs input bytes with the content they must produce. The hex is read by FromHex, so it may use
// capitals only.
struct DecodeCase {
  const char* type;
  const char* hex;
  const char* text;  // expected content; nullptr: decoding must fail
};

// ParseFromString fails on broken bytes and also on well-formed bytes that lack a required field.
// Packed example: 0A 02 01 02 is field 1 with two bytes of payload, giving the values 1 and 2. In
// the table row 0A 06 0A 02 2F 61 10 01 the six bytes hold path "/a" and hash 1, but neither type
// name. In 0A 05 41 the length promises five bytes and one follows.
TEST(Wire, DecodingFollowsProto2Rules) {
  const DecodeCase cases[] = {
      // Packed input is accepted for every repeated number field.
      {"MessageType.Int32List", "0A 02 01 02", "data: 1 data: 2"},
      {"MessageType.PlValue", "0A 0B 01 FF FF FF FF FF FF FF FF FF 01", "data: 1 data: -1"},
      {"MessageType.ToolVolumeInfo",
       "08 01 10 01 18 00 22 10 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40",
       "enabled: true id: 1 volume_type: 0 param_data: 1 param_data: 2"},
      // Empty input is an empty list record, and an empty table.
      {"MessageType.DoubleList", "", ""},
      {"MessageType.RpcTable", "", ""},
      {"MessageType.PublishTable", "", ""},
      {"Comm.Publish", "08 05", "time_stamp: 5"},
      // A table row that lacks a field fails the whole table.
      {"MessageType.RpcTable", "0A 06 0A 02 2F 61 10 01", nullptr},
      {"MessageType.PublishTable", "0A 06 0A 02 2F 61 10 01", nullptr},
      // The reply BoolList holds one Bool: repeated values overwrite it.
      {"ResponseMessageType.BoolList", "0A 06 08 01 10 00 18 00 12 02 08 00 1A 04 08 01 08 00",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } data { data: false }"},
      {"ResponseMessageType.BoolList", "0A 06 08 01 10 00 18 00 12 02 08 00 1A 00", nullptr},
      // Header without error_code, envelope without property or payload.
      {"ResponseMessageType.Void", "0A 04 08 01 10 00 12 02 08 00", nullptr},
      {"ResponseMessageType.Void", "0A 06 08 01 10 00 18 00", nullptr},
      {"ResponseMessageType.Uint64_RpcTable", "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 00", nullptr},
      {"ResponseMessageType.Uint64_RpcTable", "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 07 22 00",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } error_code { data: 7 } "
       "data {}"},
      // The oneof keeps the member that comes last.
      {"MessageType.ParamData", "08 01 10 05", "int_value: 5"},
      {"MessageType.ParamData", "10 05 22 01 78", "string_value: \"x\""},
      // Not a valid encoding at all.
      {"MessageType.Uint64", "08", nullptr},
      {"MessageType.String", "0A 05 41", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " <" + c.hex + ">");
    auto msg = controller_proto_pb::NewMessage(c.type);
    ASSERT_NE(msg, nullptr);
    bool ok = msg->ParseFromString(FromHex(c.hex));
    if (c.text == nullptr) {
      EXPECT_FALSE(ok);
      // After a failed parse the content of the message is not examined.
      continue;
    }
    ASSERT_TRUE(ok);
    auto want = FromText(c.type, c.text);
    ASSERT_NE(want, nullptr);
    EXPECT_TRUE(MessageDifferencer::Equals(*want, *msg)) << msg->ShortDebugString();
  }
}

// In proto2 an unset enumeration reads as the first value declared, which need not be 0: func_type
// reads as COIL, whose number is 1. Reading does not make a field present.
TEST(Wire, UnsetEnumerationsReadTheirFirstDeclaredValue) {
  Comm::Property property;
  EXPECT_FALSE(property.has_authority());
  EXPECT_EQ(property.authority(), Comm::TP);

  MessageType::ModbusFunctionInfo function;
  EXPECT_EQ(function.func_type(), MessageType::COIL);
  EXPECT_EQ(static_cast<int>(function.func_type()), 1);
  EXPECT_FALSE(function.has_func_addr_info());
  EXPECT_EQ(function.func_addr_info().address(), 0);

  MessageType::GripperInfo gripper;
  EXPECT_EQ(gripper.channel(), MessageType::TCP2RTU);
  MessageType::ModbusStartMode mode;
  EXPECT_EQ(mode.start_mode(), MessageType::INVALID);

  // Reading through an absent sub-message gives the same defaults.
  RequestMessageType::Void request;
  EXPECT_FALSE(request.has_property());
  EXPECT_EQ(request.property().authority(), Comm::TP);
}

// proto2 records whether a field was set, apart from its value, so an empty string is still
// written as a tag and a zero length.
TEST(Wire, PresenceIsKeptForZeroValues) {
  MessageType::String s;
  s.set_data("");
  std::string bytes;
  ASSERT_TRUE(s.SerializeToString(&bytes));
  MessageType::String back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_TRUE(back.has_data());

  MessageType::PlRegData reg;
  // The two inputs differ only in the final 22 00, which is field 4 with length 0: an empty value
  // that is nevertheless present. ParseFromString clears the message first, so the second call
  // does not add to the first.
  ASSERT_TRUE(reg.ParseFromString(FromHex("08 01 12 01 41 1A 00")));
  EXPECT_FALSE(reg.has_value());
  ASSERT_TRUE(reg.ParseFromString(FromHex("08 01 12 01 41 1A 00 22 00")));
  EXPECT_TRUE(reg.has_value());
  EXPECT_EQ(reg.value().data_size(), 0);

  // Clearing returns a message to the state of a new one.
  reg.Clear();
  EXPECT_FALSE(reg.has_id());
  EXPECT_FALSE(reg.has_value());
}

// The list stores signed 32-bit numbers, so a hash of 0x80070002 is held as 2147942402 -
// 4294967296 = -2147024894. The cast back to unsigned restores the same bits, which is how a
// reader must compare hashes.
TEST(Wire, TopicHashKeepsAllThirtyTwoBits) {
  MessageType::Topic topic;
  topic.set_topic_hash(1);
  topic.set_time_min(10);
  topic.set_time_max(10);
  const std::uint32_t hash = 0x80070002u;
  topic.add_element_hash_list(static_cast<std::int32_t>(hash));
  std::string bytes;
  ASSERT_TRUE(topic.SerializeToString(&bytes));
  MessageType::Topic back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  ASSERT_EQ(back.element_hash_list_size(), 1);
  EXPECT_EQ(static_cast<std::uint32_t>(back.element_hash_list(0)), hash);
  EXPECT_LT(back.element_hash_list(0), 0);
}

// Setting one member clears the one set before, and reading a member that is not set gives its
// default. No member of a oneof can be required, so an empty ParamData counts as complete.
TEST(Wire, OneofHoldsAtMostOneMember) {
  MessageType::ParamData value;
  EXPECT_EQ(value.OneParam_case(), MessageType::ParamData::ONEPARAM_NOT_SET);
  EXPECT_TRUE(value.IsInitialized());
  value.set_bool_value(true);
  value.set_string_value("s");
  EXPECT_EQ(value.OneParam_case(), MessageType::ParamData::kStringValue);
  EXPECT_FALSE(value.has_bool_value());
  EXPECT_FALSE(value.bool_value());
  EXPECT_EQ(value.int_value(), 0);
  value.clear_OneParam();
  EXPECT_EQ(value.OneParam_case(), MessageType::ParamData::ONEPARAM_NOT_SET);

  // An empty value still fills the required data of a pair.
  MessageType::ParamPair pair;
  pair.set_name("p");
  // Calling the mutable accessor is enough to create the sub-message and mark it present; its
  // result is not needed.
  pair.mutable_data();
  EXPECT_TRUE(pair.IsInitialized());
}

// On the wire, a repeated message field with one element looks the same as a singular field with
// the same number. The test compares the two table entries, not freshly encoded messages.
TEST(Wire, GripperListOfOneEncodesLikeSingleGripper) {
  const auto& cases = schema_test::EncodeCases();
  std::string list, single;
  for (const auto& c : cases) {
    // The table has two entries of the list type, and the text search picks the one that contains
    // a gripper.
    if (c.type == "ResponseMessageType.Uint64_GripperInfoList" && c.text.find("gripper_infos") != std::string_view::npos)
      list = c.hex;
    if (c.type == "ResponseMessageType.Uint64_GripperInfo") single = c.hex;
  }
  // If the entries were renamed or removed, both strings would be empty and compare equal; this
  // check prevents that.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list, single);
}

// The input holds field 1 with value 7, followed by 10 01, a varint under field 2. The second pair
// must survive decoding and encoding at its place after the first.
TEST(Wire, UnknownFieldsAreKeptAndWrittenBack) {
  MessageType::Uint64 v;
  const std::string in = FromHex("08 07 10 01");
  ASSERT_TRUE(v.ParseFromString(in));
  EXPECT_EQ(v.data(), 7u);
  std::string out;
  ASSERT_TRUE(v.SerializeToString(&out));
  EXPECT_EQ(ToHex(out), "08 07 10 01");
  v.Clear();
  // After Clear the required data is missing, so the partial variant is needed here. The empty
  // result shows that Clear dropped the kept bytes as well.
  ASSERT_TRUE(v.SerializePartialToString(&out));
  EXPECT_EQ(out, "");
}

}  // namespace
