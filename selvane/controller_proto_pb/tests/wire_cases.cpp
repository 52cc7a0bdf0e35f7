/*
 * Holds the table of known encodings and the conversions that tests need to use it. FromText turns
 * the type and text of an entry into a message, ToHex renders encoded bytes in the notation of the
 * table, and FromHex turns that notation back into bytes for decoding. The wire test compares
 * against the hex column in both directions, while the protoc test takes just the type and text
 * and compares two encoders. A new entry is therefore picked up by both tests without further
 * code.
 */
#include "selvane/controller_proto_pb/tests/wire_cases.h"

#include <cstdio>
#include <stdexcept>

#include <google/protobuf/text_format.h>

#include "selvane/controller_proto_pb/new_message.h"

namespace schema_test {

// Returns the same table on each call. It is built on the first call and lives until the program
// ends, so callers may keep references to it. The views inside point at string literals, which
// last as long. An entry must set all required fields, because the wire test insists on a complete
// message. Its hex must use capital digits and exactly one blank between bytes, because that test
// compares it as text with the output of ToHex.
const std::vector<EncodeCase>& EncodeCases() {
  // To read an entry, split it into tags and values; a tag is field number * 8 + wire type. In "0A
  // 02 08 01", 0A is field 1 with wire type 2, 02 is the length, and 08 01 is the inner field 1
  // with value 1. Varints hold seven bits per byte, lowest first: A5 9F 01 is 37 + 31 * 128 + 1 *
  // 16384 = 20389. A negative int32 is widened to 64 bits and takes ten bytes. Doubles are
  // little-endian. From field 16 on the tag needs two bytes: 81 01 is 129 = 16 * 8 + 1.
  static const std::vector<EncodeCase> cases = {
      // Shared records.
      {"Comm.Property", "authority: TP", "08 00"},
      {"Comm.Property", "authority: ADMINISTRATOR", "08 03"},
      {"Comm.Publish", "time_stamp: 5", "08 05"},
      {"Comm.PublishElement", "hash: 1 data: \"\"", "08 01 12 00"},
      // Scalars and lists: set zero values are written, lists are unpacked.
      {"MessageType.Uint64", "data: 0", "08 00"},
      {"MessageType.Uint64", "data: 18446744073709551615", "08 FF FF FF FF FF FF FF FF FF 01"},
      {"MessageType.DoubleList", "", ""},
      {"MessageType.Int32List", "data: 1 data: 2", "08 01 08 02"},
      {"MessageType.Int32", "data: -1", "08 FF FF FF FF FF FF FF FF FF 01"},
      {"MessageType.String", "data: \"\"", "0A 00"},
      {"MessageType.Bool", "data: false", "08 00"},
      // Topic: a hash with the top bit set travels as a negative int32.
      {"MessageType.Topic", "topic_hash: 1 time_min: 2 time_max: 2 element_hash_list: -2147483648",
       "08 01 10 02 18 02 20 80 80 80 80 F8 FF FF FF FF 01"},
      {"MessageType.Topic", "topic_hash: 7 time_min: 100 time_max: 100", "08 07 10 64 18 64"},
      {"MessageType.RpcTable", "", ""},
      {"MessageType.RpcTable",
       "element { path: \"/a\" hash: 20389 request_message_type: \"RequestMessageType.Void\" "
       "response_message_type: \"ResponseMessageType.Void\" }",
       "0A 3B 0A 02 2F 61 10 A5 9F 01 1A 17 52 65 71 75 65 73 74 4D 65 73 73 61 67 65 54 79 70 65 "
       "2E 56 6F 69 64 22 18 52 65 73 70 6F 6E 73 65 4D 65 73 73 61 67 65 54 79 70 65 2E 56 6F 69 64"},
      // Registers.
      {"MessageType.PlRegData", "id: 1 name: \"A\" comment: \"\"", "08 01 12 01 41 1A 00"},
      {"MessageType.PlRegData", "id: 1 name: \"A\" comment: \"\" value {}", "08 01 12 01 41 1A 00 22 00"},
      {"MessageType.PlValue", "data: 1 data: -1", "08 01 08 FF FF FF FF FF FF FF FF FF 01"},
      {"MessageType.RValue", "is_valid: true data: 1.5", "08 01 11 00 00 00 00 00 00 F8 3F"},
      {"MessageType.HrValue", "is_valid: false group_id: 0 joint_pos {} diff_pos {}",
       "08 00 10 00 1A 00 22 00"},
      {"MessageType.VrRegData", "id: 1 group: 2 name: \"A\" comment: \"\" model: 0 type: 0 coord: 0 pos {}",
       "08 01 10 02 1A 01 41 22 00 28 00 30 00 38 00 42 00"},
      {"MessageType.MrRegData", "id: 1 name: \"A\" comment: \"\" value: 0", "08 01 12 01 41 1A 00 20 00"},
      {"MessageType.SkRegData", "id: 0 name: \"\" comment: \"\" port: 80 protocol: 0 type: 0 ip: \"\" timeout: 0",
       "08 00 12 00 1A 00 20 50 28 00 30 00 3A 00 41 00 00 00 00 00 00 00 00"},
      {"MessageType.SkValue", "is_valid: false protocol: 0 type: 0 ip: \"\" port: 80 timeout: 0",
       "08 00 10 00 18 00 22 00 28 50 31 00 00 00 00 00 00 00 00"},
      // Modbus enumerations: a set first value is written.
      {"MessageType.ModbusStartMode", "start_mode: INVALID", "08 00"},
      {"MessageType.ModbusFunctionInfo", "func_type: COIL func_addr_info { address: 0 number: 0 }",
       "08 01 12 04 08 00 10 00"},
      // Frames and postures.
      {"MessageType.Posture",
       "wrist_flip: 0 arm_up_down: 0 arm_back_front: 0 arm_left_right: 0 turn_cycle {}",
       "08 00 10 00 18 00 20 00 2A 00"},
      {"MessageType.Posture",
       "wrist_flip: 0 arm_up_down: -1 arm_back_front: 0 arm_left_right: 0 turn_cycle {}",
       "08 00 10 FF FF FF FF FF FF FF FF FF 01 18 00 20 00 2A 00"},
      {"MessageType.UFTF_PoseAndPosture",
       "uf_id { data: 3 } tf_id { data: 0 } pose_and_posture { pose {} posture { wrist_flip: 0 "
       "arm_up_down: 0 arm_back_front: 0 arm_left_right: 0 turn_cycle {} } }",
       "0A 02 08 03 12 02 08 00 1A 0E 0A 00 12 0A 08 00 10 00 18 00 20 00 2A 00"},
      // Motion and arm settings.
      {"MessageType.FrameOffset", "valid: true frame_id: 0 coord_type: 0 offset { data: 1 data: 2 }",
       "08 01 10 00 18 00 22 12 09 00 00 00 00 00 00 F0 3F 09 00 00 00 00 00 00 00 40"},
      {"MessageType.PositionTrajectoryParams",
       "max_timeout_count: 3 timeout: 100 wrist_elbow_threshold: 0.5 shoulder_threshold: 1.0",
       "10 03 18 64 21 00 00 00 00 00 00 E0 3F 29 00 00 00 00 00 00 F0 3F"},
      {"MessageType.DragSetInfo",
       "drag_restriction_euler { data: true data: false } drag_restriction_joint {} "
       "is_continuous_drag: false drag_damping: 0",
       "0A 04 08 01 08 00 12 00 18 00 20 00"},
      {"MessageType.GripperInfo",
       "gripper_id: 1 normal_slave_id: 2 rotate_slave_id: 3 name: \"a\" brand: \"b\" channel: WRIST",
       "08 01 10 02 18 03 22 01 61 2A 01 62 30 01"},
      // Safety records.
      {"MessageType.ToolVolumeInfo", "enabled: true id: 1 volume_type: 0 param_data: 1 param_data: 2",
       "08 01 10 01 18 00 21 00 00 00 00 00 00 F0 3F 21 00 00 00 00 00 00 00 40"},
      {"MessageType.ToolVolumeInfo", "enabled: false id: 1 volume_type: 0", "08 00 10 01 18 00"},
      {"MessageType.InterferencePreventionAreaInfo",
       "id: 0 is_valid: false is_enable: false name: \"\" comment: \"\" priority: 0 input_signal_type: 0 "
       "input_signal_num: 0 output_signal_type: 0 output_signal_num: 0 group_id: 0 set_method: 0 "
       "inside_or_outside: false user_frame_num: 0 tool_frame_num: 0 length_x: 0 length_y: 0 length_z: 0 "
       "vertex_1 {} vertex_2 {}",
       "08 00 10 00 18 00 22 00 2A 00 30 00 38 00 40 00 48 00 50 00 58 00 60 00 68 00 70 00 78 00 "
       "81 01 00 00 00 00 00 00 00 00 89 01 00 00 00 00 00 00 00 00 91 01 00 00 00 00 00 00 00 00 9A 01 00 A2 01 00"},
      // Parameters, tracking, files.
      {"MessageType.StringList", "data { data: \"\" }", "0A 02 0A 00"},
      {"MessageType.ParamData", "", ""},
      {"MessageType.ParamData", "int_value: 0", "10 00"},
      {"MessageType.ParamPair", "name: \"p\" data {}", "0A 01 70 12 00"},
      {"MessageType.ParamInfo", "name: \"p\" type: 0 data: \"\"", "0A 01 70 10 00 1A 00"},
      {"MessageType.File", "file_path: \"\" data: \"\"", "0A 00 12 00"},
      {"MessageType.ParamList", "", ""},
      {"MessageType.TrackingSummaryList", "", ""},
      // Envelopes.
      {"RequestMessageType.Void", "header { time_stamp: 1 } property { authority: ADMINISTRATOR }",
       "0A 02 08 01 12 02 08 03"},
      {"RequestMessageType.Uint32", "header { time_stamp: 1 } property { authority: TP } data { data: 9 }",
       "0A 02 08 01 12 02 08 00 1A 02 08 09"},
      {"RequestMessageType.RRegValue",
       "header { time_stamp: 1 } property { authority: TP } id: 3 data { is_valid: true data: 1.5 }",
       "0A 02 08 01 12 02 08 00 18 03 22 0B 08 01 11 00 00 00 00 00 00 F8 3F"},
      {"RequestMessageType.RRegValue",
       "header { time_stamp: 1 } property { authority: TP } id: -1 data { is_valid: true data: 1.5 }",
       "0A 02 08 01 12 02 08 00 18 FF FF FF FF FF FF FF FF FF 01 22 0B 08 01 11 00 00 00 00 00 00 F8 3F"},
      {"RequestMessageType.PlRegValue", "header { time_stamp: 1 } property { authority: TP } id: 2 data { data: 5 }",
       "0A 02 08 01 12 02 08 00 18 02 22 02 08 05"},
      {"ResponseMessageType.Uint64_PlRegValue",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } "
       "error_code { data: 0 } data {}",
       "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 00 22 00"},
      {"ResponseMessageType.Uint64_BaseRegSummaryList",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } "
       "error_code { data: 0 } data {}",
       "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 00 22 00"},
      {"ResponseMessageType.Uint64_SafetyPlaneList",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } "
       "error_code { data: 0 } data {}",
       "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 00 22 00"},
      {"ResponseMessageType.Uint64_GripperInfoList",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } "
       "error_code { data: 0 }",
       "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 00"},
      {"ResponseMessageType.Uint64_GripperInfoList",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } "
       "error_code { data: 0 } gripper_infos { gripper_id: 1 normal_slave_id: 2 rotate_slave_id: 3 "
       "name: \"a\" brand: \"b\" channel: WRIST }",
       "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 00 22 0E 08 01 10 02 18 03 22 01 61 2A 01 62 30 01"},
      {"ResponseMessageType.Uint64_GripperInfo",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } "
       "error_code { data: 0 } gripper_info { gripper_id: 1 normal_slave_id: 2 rotate_slave_id: 3 "
       "name: \"a\" brand: \"b\" channel: WRIST }",
       "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 00 22 0E 08 01 10 02 18 03 22 01 61 2A 01 62 30 01"},
      {"RequestMessageType.Int32_CollisionDetectList",
       "header { time_stamp: 1 } property { authority: TP } data1 { data: 3 } data2 { cycle: 0 }",
       "0A 02 08 01 12 02 08 00 1A 02 08 03 22 02 08 00"},
      {"ResponseMessageType.Void", "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP }",
       "0A 06 08 01 10 00 18 00 12 02 08 00"},
      {"ResponseMessageType.BoolList",
       "header { time_stamp: 1 package_left: 0 error_code: 0 } property { authority: TP } data { data: true }",
       "0A 06 08 01 10 00 18 00 12 02 08 00 1A 02 08 01"},
  };
  return cases;
}

// Reads hex digits in pairs, high digit first, and gives one byte per pair. Blanks are skipped
// wherever they stand, so "08 01" and "0801" give the same two bytes, and an empty input gives an
// empty string. Only digits and the capitals A to F are accepted; small letters throw, like other
// characters, so a typing error in a test vector does not pass silently.
std::string FromHex(std::string_view hex) {
  std::string out;
  unsigned value = 0;
  // Counts the digits of the current byte: 0 between bytes, 1 after a high digit.
  int digits = 0;
  for (char c : hex) {
    if (c == ' ') continue;
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      throw std::invalid_argument("bad hex digit");
    }
    // For F8 the first digit gives 0 * 16 + 15 = 15 and the second 15 * 16 + 8 = 248. Two digits
    // reach at most 255, so the value fits one byte.
    value = value * 16 + d;
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      // Without this reset the digits of one byte would carry over into the next.
      value = 0;
      digits = 0;
    }
  }
  // A digit without a partner is an error, not a byte with a small value: "08 1" throws.
  if (digits != 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// Writes two capital digits per byte with one blank between bytes, so "\x08\x01" becomes "08 01"
// and no bytes become an empty string. FromHex reverses it.
std::string ToHex(std::string_view bytes) {
  std::string out;
  char buf[4];
  // Reading the bytes as unsigned matters: where char is signed, byte F8 would reach the format as
  // a negative int and print as FFFFFFF8.
  for (unsigned char b : bytes) {
    // The blank goes in front of each byte but the first, which leaves none at the end to upset a
    // text comparison.
    if (!out.empty()) out.push_back(' ');
    // Two digits and the closing zero need three of the four characters.
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// Creates an empty message by name and lets the text parser fill it. The caller owns the result
// and must check for null before using it.
std::unique_ptr<google::protobuf::Message> FromText(std::string_view type, std::string_view text) {
  auto msg = controller_proto_pb::NewMessage(type);
  // Null here means that NewMessage produced nothing for the name, so callers see a wrong type and
  // wrong text in the same way.
  if (!msg) return nullptr;
  google::protobuf::TextFormat::Parser parser;
  // By default the parser fails when a required field is missing. Allowing it moves that check to
  // the caller: the table test asks IsInitialized itself, and the test of incomplete messages
  // depends on getting such a message back.
  parser.AllowPartialMessage(true);
  // Text that names an unknown field or enumeration value fails here. The half-filled message is
  // then freed with msg.
  if (!parser.ParseFromString(std::string(text), msg.get())) return nullptr;
  return msg;
}

}  // namespace schema_test
