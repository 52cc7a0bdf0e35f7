// The shape of the whole schema, taken from the descriptors the runtime holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "schema_files.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Looks up each listed schema file among the descriptors that the linked generated code has
// registered. A missing file is recorded as a failure and left out, so the callers never meet a
// null pointer but may get a shorter list.
std::vector<const FileDescriptor*> AllFiles() {
  std::vector<const FileDescriptor*> files;
  for (auto name : schema_test::kSchemaFiles) {
    const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(std::string(name));
    EXPECT_NE(f, nullptr) << name << " is not registered";
    if (f) files.push_back(f);
  }
  return files;
}

// Returns "ok" or the offending name, so a failed comparison prints the file at fault. For
// example, "request_tool_frame.proto" in package RequestMessageType has no folder and the right
// prefix, giving "ok"; "message_type/base.proto" in that package would give its own name back.
std::string FolderRule(const FileDescriptor* f) {
  const std::string& n = f->name();
  const std::string& p = f->package();
  if (p == "Comm" || p == "Request" || p == "Response") return n.rfind("protocal/", 0) == 0 ? "ok" : n;
  if (p == "MessageType") return n.rfind("message_type/", 0) == 0 ? "ok" : n;
  bool top = n.find('/') == std::string::npos;
  if (p == "RequestMessageType") return top && n.rfind("request_", 0) == 0 ? "ok" : n;
  if (p == "ResponseMessageType") return top && n.rfind("response_", 0) == 0 ? "ok" : n;
  return "unknown package " + p;
}

TEST(Census, FilesMessagesAndEnumerationsPerPackage) {
  auto files = AllFiles();
  // The total agrees with the table per package below: 2 + 82 + 1 + 61 + 1 + 70 = 217.
  ASSERT_EQ(files.size(), 217u);
  std::map<std::string, int> fileCount, messageCount, enumCount;
  for (auto* f : files) {
    EXPECT_EQ(FolderRule(f), "ok");
    fileCount[f->package()]++;
    // Only top-level messages are counted here. The next test requires that no message has nested
    // ones, so the sums are complete: 3 + 149 + 1 + 86 + 1 + 100 = 340.
    messageCount[f->package()] += f->message_type_count();
    enumCount[f->package()] += f->enum_type_count();
    EXPECT_EQ(f->service_count(), 0) << f->name();
    EXPECT_EQ(f->extension_count(), 0) << f->name();
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO2) << f->name();
    // Copied into its proto form because that can tell whether options are present; the
    // descriptor's own options() yields a default object when there are none.
    google::protobuf::FileDescriptorProto proto;
    f->CopyTo(&proto);
    EXPECT_FALSE(proto.has_options()) << f->name();
  }
  const std::map<std::string, int> wantFiles = {{"Comm", 2}, {"MessageType", 82}, {"Request", 1},
                                                {"RequestMessageType", 61}, {"Response", 1},
                                                {"ResponseMessageType", 70}};
  const std::map<std::string, int> wantMessages = {{"Comm", 3}, {"MessageType", 149}, {"Request", 1},
                                                   {"RequestMessageType", 86}, {"Response", 1},
                                                   {"ResponseMessageType", 100}};
  // Packages without enumerations must be listed with 0, because adding 0 through operator[] above
  // still creates their entries.
  const std::map<std::string, int> wantEnums = {{"Comm", 1}, {"MessageType", 5}, {"Request", 0},
                                                {"RequestMessageType", 0}, {"Response", 0},
                                                {"ResponseMessageType", 0}};
  EXPECT_EQ(fileCount, wantFiles);
  EXPECT_EQ(messageCount, wantMessages);
  EXPECT_EQ(enumCount, wantEnums);
}

TEST(Census, FieldsLabelsAndTheOneOneof) {
  int fields = 0, required = 0, repeated = 0, optional = 0, oneofs = 0;
  std::set<std::string> names;
  for (auto* f : AllFiles()) {
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* d = f->message_type(i);
      // insert() reports false for a name already in the set, so a duplicate full name fails here
      // and is not just lost from the count.
      EXPECT_TRUE(names.insert(d->full_name()).second) << d->full_name();
      EXPECT_EQ(d->nested_type_count(), 0) << d->full_name();
      EXPECT_EQ(d->enum_type_count(), 0) << d->full_name();
      EXPECT_EQ(d->extension_range_count(), 0) << d->full_name();
      // options() gives an empty object when nothing is set, so the test is that it serializes to
      // no bytes.
      EXPECT_FALSE(d->options().ByteSizeLong() > 0) << d->full_name();
      oneofs += d->oneof_decl_count();
      for (int j = 0; j < d->field_count(); ++j) {
        const FieldDescriptor* fd = d->field(j);
        ++fields;
        switch (fd->label()) {
          case FieldDescriptor::LABEL_REQUIRED: ++required; break;
          case FieldDescriptor::LABEL_REPEATED: ++repeated; break;
          case FieldDescriptor::LABEL_OPTIONAL: ++optional; break;
        }
        // Unpacked is the proto2 default, and it means that every element of a repeated scalar
        // field has its own tag on the wire. Packing a field would change the bytes sent.
        EXPECT_FALSE(fd->is_packed()) << fd->full_name();
        EXPECT_FALSE(fd->has_default_value()) << fd->full_name();
        EXPECT_FALSE(fd->options().ByteSizeLong() > 0) << fd->full_name();
      }
    }
  }
  EXPECT_EQ(names.size(), 340u);
  // The three labels below add up to this number: 1090 + 56 + 6 = 1152.
  EXPECT_EQ(fields, 1152);
  EXPECT_EQ(required, 1090);
  EXPECT_EQ(repeated, 56);
  // Members of a oneof are labelled optional as well, so these six are the four of ParamData and
  // the two checked at the end.
  EXPECT_EQ(optional, 6);
  EXPECT_EQ(oneofs, 1);

  const Descriptor* param = DescriptorPool::generated_pool()->FindMessageTypeByName("MessageType.ParamData");
  ASSERT_NE(param, nullptr);
  ASSERT_EQ(param->oneof_decl_count(), 1);
  const auto* oneof = param->oneof_decl(0);
  EXPECT_EQ(oneof->name(), "OneParam");
  // Must hold before the loop, which indexes the four members.
  ASSERT_EQ(oneof->field_count(), 4);
  const char* members[] = {"bool_value", "int_value", "double_value", "string_value"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(oneof->field(i)->name(), members[i]);
    // Declaration order and numbers run together here, from bool_value = 1 to string_value = 4.
    EXPECT_EQ(oneof->field(i)->number(), i + 1);
  }
  // The two optional fields outside the oneof.
  auto* pool = DescriptorPool::generated_pool();
  EXPECT_EQ(pool->FindFieldByName("MessageType.PlRegData.value")->label(), FieldDescriptor::LABEL_OPTIONAL);
  EXPECT_EQ(pool->FindFieldByName("MessageType.ModbusServerStartInfo.ip")->label(), FieldDescriptor::LABEL_OPTIONAL);
}

// A public import passes the imported file's types on to whoever imports this file, so dropping
// one can break other schema files. Of the 40 files, 39 belong to MessageType; the remaining one
// is request_tool_frame.proto, examined below.
TEST(Census, PublicImports) {
  int files = 0, messageTypeFiles = 0;
  for (auto* f : AllFiles()) {
    if (f->public_dependency_count() == 0) continue;
    ++files;
    if (f->package() == "MessageType") ++messageTypeFiles;
  }
  EXPECT_EQ(files, 40);
  EXPECT_EQ(messageTypeFiles, 39);

  auto* pool = DescriptorPool::generated_pool();
  google::protobuf::FileDescriptorProto tool;
  pool->FindFileByName("request_tool_frame.proto")->CopyTo(&tool);
  ASSERT_EQ(tool.public_dependency_size(), 1);
  // The proto form stores a public import as an index into the dependency list, counted from 0.
  // The value 2 therefore means the third import, which the next line names.
  EXPECT_EQ(tool.public_dependency(0), 2);
  EXPECT_EQ(tool.dependency(2), "message_type/tool_frame.proto");
  EXPECT_EQ(pool->FindFileByName("request_coord_user.proto")->public_dependency_count(), 0);
}

// Lists a file's imports in the order declared, with public ones marked. An unknown file gives
// "<missing>" and not an empty list, because an empty list is the right answer for a file that
// imports nothing, such as protocal/comm.proto.
std::vector<std::string> Imports(const std::string& file) {
  std::vector<std::string> out;
  const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(file);
  if (!f) return {"<missing>"};
  for (int i = 0; i < f->dependency_count(); ++i) {
    std::string d = f->dependency(i)->name();
    // The pool holds one descriptor per file, so comparing pointers is enough to recognise the
    // same import.
    for (int j = 0; j < f->public_dependency_count(); ++j)
      if (f->public_dependency(j) == f->dependency(i)) d += " (public)";
    out.push_back(d);
  }
  return out;
}

TEST(Census, ImportListsThatCarryMeaning) {
  using V = std::vector<std::string>;
  // Imported without using its types.
  EXPECT_EQ(Imports("request_int32list_doublelist.proto"),
            (V{"protocal/request_header.proto", "protocal/comm.proto", "message_type/base.proto",
               "message_type/joint_limit.proto"}));
  EXPECT_EQ(Imports("request_motion_table_instruction.proto"),
            (V{"protocal/request_header.proto", "protocal/comm.proto", "message_type/motion_instruction.proto",
               "message_type/motion_table_instruction.proto"}));
  // Reaches Uint64 only through a public import.
  EXPECT_EQ(Imports("response_uint64_device_version.proto"),
            (V{"protocal/response_header.proto", "protocal/comm.proto", "message_type/device_version.proto"}));
  EXPECT_EQ(Imports("message_type/device_version.proto"), (V{"message_type/base.proto (public)"}));
  EXPECT_EQ(Imports("message_type/reg_pr.proto"),
            (V{"message_type/base.proto (public)", "message_type/posture.proto (public)"}));
  // Imports derived from the Modbus rule.
  EXPECT_EQ(Imports("request_int32_modbus_slave_info.proto"),
            (V{"protocal/request_header.proto", "protocal/comm.proto", "message_type/base.proto",
               "message_type/master_and_slave_info.proto"}));
  EXPECT_EQ(Imports("response_uint64_modbus_server_config_params.proto"),
            (V{"protocal/response_header.proto", "protocal/comm.proto", "message_type/base.proto",
               "message_type/modbus_server_config.proto"}));
  // Here base.proto comes after the Modbus file, while in the two lists above it comes before.
  // Vectors compare element by element, so this order is part of the check.
  EXPECT_EQ(Imports("response_uint64_modbus_status_info.proto"),
            (V{"protocal/response_header.proto", "protocal/comm.proto", "message_type/modbus_status_info.proto",
               "message_type/base.proto"}));
  EXPECT_EQ(Imports("protocal/comm.proto"), V{});
}

// Envelopes are the messages of the request and response packages. Each must begin with header = 1
// and property = 2, and what follows is the payload. Requests are tallied by payload size, replies
// by the kind of payload, and the tallies at the end must account for every envelope.
TEST(Census, EnvelopeLayout) {
  // Indexed by the number of payload fields, 0 to 3.
  int requestShapes[4] = {0, 0, 0, 0};
  int uint64Replies = 0, boolReplies = 0, plainReplies = 0, voidReplies = 0;
  std::size_t shortest = 1000, longest = 0;
  for (auto* f : AllFiles()) {
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* d = f->message_type(i);
      // Name lengths are taken before the package filter, so they cover all message types and not
      // just envelopes.
      shortest = std::min(shortest, d->full_name().size());
      longest = std::max(longest, d->full_name().size());
      const bool request = f->package() == "RequestMessageType";
      if (!request && f->package() != "ResponseMessageType") continue;
      // This one request is exempt from the layout, which is why the request tallies add up to 85
      // and not to the 86 messages of the package.
      if (d->full_name() == "RequestMessageType.DOPluseTrigger") continue;
      SCOPED_TRACE(d->full_name());
      // Fatal, because fields 0 and 1 are read next without a further check.
      ASSERT_GE(d->field_count(), 2);
      EXPECT_EQ(d->field(0)->name(), "header");
      EXPECT_EQ(d->field(0)->number(), 1);
      EXPECT_EQ(d->field(0)->message_type()->full_name(), request ? "Request.Header" : "Response.Header");
      EXPECT_EQ(d->field(1)->name(), "property");
      EXPECT_EQ(d->field(1)->number(), 2);
      EXPECT_EQ(d->field(1)->message_type()->full_name(), "Comm.Property");
      int payload = d->field_count() - 2;
      for (int j = 0; j < d->field_count(); ++j) {
        // Numbers must follow declaration order without gaps, so the third field has number 3.
        EXPECT_EQ(d->field(j)->number(), j + 1);
        // A repeated field cannot be required, so it is left out of the next check; every other
        // envelope field must be required.
        if (d->field(j)->is_repeated()) continue;
        EXPECT_TRUE(d->field(j)->is_required()) << d->field(j)->name();
      }
      if (request) {
        // Guards the array below: a fourth payload field would index past its end.
        ASSERT_LE(payload, 3);
        requestShapes[payload]++;
      } else if (payload == 0) {
        ++voidReplies;
      } else if (payload == 1) {
        ++plainReplies;
        EXPECT_EQ(f->name(), "response_base.proto");
      } else if (d->field(2)->name() == "error_code") {
        ++uint64Replies;
        EXPECT_EQ(d->field(2)->message_type()->full_name(), "MessageType.Uint64");
        EXPECT_EQ(d->name().rfind("Uint64_", 0), 0u);
      } else {
        ++boolReplies;
        EXPECT_EQ(d->field(2)->name(), "success");
        EXPECT_EQ(d->field(2)->message_type()->full_name(), "MessageType.Bool");
      }
    }
  }
  EXPECT_EQ(requestShapes[0], 1);
  EXPECT_EQ(requestShapes[1], 51);
  EXPECT_EQ(requestShapes[2], 32);
  EXPECT_EQ(requestShapes[3], 1);
  // The four reply tallies cover the whole package: 81 + 2 + 16 + 1 = 100.
  EXPECT_EQ(uint64Replies, 81);
  EXPECT_EQ(boolReplies, 2);
  EXPECT_EQ(plainReplies, 16);
  EXPECT_EQ(voidReplies, 1);
  // "Comm.Publish" has 12 characters. The longest,
  // "ResponseMessageType.Uint64_InterferencePreventionAreaSummaryList", has 20 + 7 + 37 = 64.
  EXPECT_EQ(shortest, 12u);
  EXPECT_EQ(longest, 64u);
}

TEST(Census, JsonNamesAndEnumerationLookups) {
  auto* pool = DescriptorPool::generated_pool();
  // The JSON name drops each underscore and capitalises the letter after it, leaving the rest
  // alone: time_stamp becomes timeStamp, DH_Info becomes DHInfo, and a name without underscores
  // stays as it is.
  EXPECT_EQ(pool->FindFieldByName("Comm.Publish.time_stamp")->json_name(), "timeStamp");
  EXPECT_EQ(pool->FindFieldByName("MessageType.DHInfoList.DH_Info")->json_name(), "DHInfo");
  EXPECT_EQ(pool->FindFieldByName("RequestMessageType.DOPluseTrigger.pluseLengthInMS")->json_name(),
            "pluseLengthInMS");

  struct EnumCase {
    const char* name;
    int count;
    int first;
  };
  const EnumCase enums[] = {{"Comm.Authority", 4, 0},           {"MessageType.RegType", 8, 0},
                            {"MessageType.IoType", 18, 0},        {"MessageType.ModbusFunctionType", 4, 1},
                            {"MessageType.ModbusStartModeType", 3, 0}, {"MessageType.GripperChannel", 2, 0}};
  for (const auto& e : enums) {
    SCOPED_TRACE(e.name);
    auto* d = pool->FindEnumTypeByName(e.name);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->value_count(), e.count);
    // Values must be consecutive in declaration order. ModbusFunctionType starts at 1 and has four
    // values, so it runs from 1 to 4; the others start at 0.
    for (int i = 0; i < e.count; ++i) EXPECT_EQ(d->value(i)->number(), e.first + i);
  }
  auto* reg = pool->FindEnumTypeByName("MessageType.RegType");
  EXPECT_EQ(reg->FindValueByName("PR")->number(), 0);
  EXPECT_EQ(reg->FindValueByName("R")->number(), 4);
  // Lookup by name respects case, so only the exact spelling "PR" is found.
  EXPECT_EQ(reg->FindValueByName("pr"), nullptr);
  EXPECT_EQ(reg->FindValueByName("Pr"), nullptr);
  // RegType has eight values, 0 to 7, so 8 is the first number without a name.
  EXPECT_EQ(reg->FindValueByNumber(8), nullptr);
  auto* io = pool->FindEnumTypeByName("MessageType.IoType");
  EXPECT_EQ(io->FindValueByName("AI")->number(), 16);
  EXPECT_EQ(io->FindValueByName("RCO")->number(), 15);
  EXPECT_EQ(io->FindValueByName("ai"), nullptr);
  EXPECT_EQ(io->FindValueByName("Di"), nullptr);
  EXPECT_EQ(io->FindValueByNumber(12)->name(), "TAI");
  auto* authority = pool->FindEnumTypeByName("Comm.Authority");
  EXPECT_EQ(authority->FindValueByNumber(3)->name(), "ADMINISTRATOR");
  EXPECT_EQ(authority->FindValueByNumber(2)->name(), "TP_SIMMULATOR");
}

TEST(Census, DeclarationOrderWithinFiles) {
  auto* pool = DescriptorPool::generated_pool();
  // index() is the position within the declaring file, counted from 0, and is independent of any
  // field number.
  EXPECT_EQ(pool->FindMessageTypeByName("Comm.Publish")->index(), 1);
  EXPECT_EQ(pool->FindEnumTypeByName("Comm.Authority")->index(), 0);
  EXPECT_EQ(pool->FindMessageTypeByName("MessageType.FloatList")->index(), 14);
  EXPECT_EQ(pool->FindMessageTypeByName("MessageType.DoubleList")->index(), 15);
  // The request package declares DoubleList directly before FloatList, the reverse of the order in
  // MessageType just above.
  EXPECT_EQ(pool->FindMessageTypeByName("RequestMessageType.DoubleList")->index() + 1,
            pool->FindMessageTypeByName("RequestMessageType.FloatList")->index());
  EXPECT_EQ(pool->FindMessageTypeByName("ResponseMessageType.Uint64_GripperInfoList")->index(), 1);
  // Field order is the schema's, not always that of the numbers.
  auto* params = pool->FindMessageTypeByName("MessageType.PositionTrajectoryParams");
  EXPECT_EQ(params->field(0)->number(), 2);
}

// Which records ride in envelopes, and how often the scalar records are used
// as field types: a check of the transcription against the schema's own tally.
TEST(Census, RecordsCarriedByEnvelopes) {
  // There is one descriptor object per type in the pool, so pointers can serve as the identity of
  // a type.
  std::set<const Descriptor*> reached;
  std::vector<const Descriptor*> todo;
  // Sets of names count a record once even if several of its fields have the same type. Only
  // records of MessageType are entered, so use by envelopes does not add to these numbers.
  std::map<std::string, std::set<std::string>> usedBy;  // field type -> records using it
  for (auto* f : AllFiles()) {
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* d = f->message_type(i);
      for (int j = 0; j < d->field_count(); ++j)
        if (d->field(j)->message_type() && f->package() == "MessageType")
          usedBy[d->field(j)->message_type()->full_name()].insert(d->full_name());
      if (f->package() == "RequestMessageType" || f->package() == "ResponseMessageType") todo.push_back(d);
    }
  }
  // Follows message fields from the envelopes down through all levels. A type is queued only when
  // it is first reached, so the walk ends even if types refer to each other.
  while (!todo.empty()) {
    const Descriptor* d = todo.back();
    todo.pop_back();
    for (int j = 0; j < d->field_count(); ++j) {
      const Descriptor* sub = d->field(j)->message_type();
      if (sub && reached.insert(sub).second) todo.push_back(sub);
    }
  }
  std::set<std::string> loose;
  for (auto* f : AllFiles()) {
    if (f->package() != "MessageType") continue;
    for (int i = 0; i < f->message_type_count(); ++i)
      if (!reached.count(f->message_type(i))) loose.insert(f->message_type(i)->name());
  }
  // These are the records no envelope contains, directly or through another record. The list below
  // names 17 of them; the other 8 are held by the count alone.
  EXPECT_EQ(loose.size(), 25u);
  for (const char* n : {"PlData", "IoBoardStatusList", "ProgramStatusList", "StatusInfoList", "ModbusFunctionInfo",
                        "ModbusStartMode", "ModbusClientCtrlStatusList", "SafetyPlaneStatusList", "Int32_Double",
                        "Int32_DoubleList", "Int32_Int32List", "String_Int32", "Timeval", "GlobalRatioList",
                        "AxisGroupPoseValueList", "CurrentCoordinateList", "Int32_Pose_Posture"})
    EXPECT_TRUE(loose.count(n)) << n;
  EXPECT_EQ(usedBy["MessageType.DoubleList"].size(), 19u);
  EXPECT_EQ(usedBy["MessageType.Int32"].size(), 6u);
}

}  // namespace
