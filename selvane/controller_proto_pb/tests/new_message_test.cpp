// NewMessage: exactly the protocol's message types, by exact full name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <google/protobuf/descriptor.h>

#include "message_type/base.pb.h"
#include "selvane/controller_proto_pb/new_message.h"
#include "schema_files.h"

namespace {

using controller_proto_pb::NewMessage;
using google::protobuf::DescriptorPool;

// Comparing the sets catches both a schema type absent from the table and a table name unknown to
// the schema.
TEST(NewMessage, TableEqualsTheSchemaMessageTypes) {
  std::set<std::string> schema;
  for (auto name : schema_test::kSchemaFiles) {
    auto* f = DescriptorPool::generated_pool()->FindFileByName(std::string(name));
    ASSERT_NE(f, nullptr) << name;
    for (int i = 0; i < f->message_type_count(); ++i) schema.insert(f->message_type(i)->full_name());
  }
  std::set<std::string> table;
  for (auto name : controller_proto_pb::MessageNames()) table.insert(std::string(name));
  // Taken from the span and not from the set, because a name listed twice would disappear in the
  // set.
  EXPECT_EQ(controller_proto_pb::MessageNames().size(), 340u);
  EXPECT_EQ(table, schema);

  for (const auto& name : schema) {
    auto msg = NewMessage(name);
    ASSERT_NE(msg, nullptr) << name;
    EXPECT_EQ(msg->GetDescriptor()->full_name(), name);
    // The descriptor must come from the pool of generated code, the same one the schema names were
    // read from.
    EXPECT_EQ(msg->GetDescriptor()->file()->pool(), DescriptorPool::generated_pool());
    // A message with no field set serializes to zero bytes, even where its type has required
    // fields.
    EXPECT_EQ(msg->ByteSizeLong(), 0u) << name << " is not empty";
  }
}

// The pairs share a long prefix or the same short name in two packages, so a lookup that cut names
// short or ignored the package would return the wrong type.
TEST(NewMessage, LookalikeNamesGiveTheirOwnTypes) {
  const std::pair<const char*, const char*> pairs[] = {
      {"Comm.Publish", "Comm.PublishElement"},
      {"ResponseMessageType.Uint64_ReferencePositionOutputInfo",
       "ResponseMessageType.Uint64_ReferencePositionOutputSummaryList"},
      {"ResponseMessageType.Uint64_InterferencePreventionAreaInfo",
       "ResponseMessageType.Uint64_InterferencePreventionAreaSummaryList"},
      {"RequestMessageType.BoolList", "ResponseMessageType.BoolList"},
      {"RequestMessageType.HrRegData", "MessageType.HrRegData"},
      {"RequestMessageType.ToolPosturelimit", "MessageType.ToolPosturelimit"},
      {"RequestMessageType.ModbusSlaveInfo", "MessageType.ModbusSlaveInfo"},
  };
  for (auto [a, b] : pairs) {
    auto ma = NewMessage(a), mb = NewMessage(b);
    ASSERT_NE(ma, nullptr) << a;
    ASSERT_NE(mb, nullptr) << b;
    EXPECT_EQ(ma->GetDescriptor()->full_name(), a);
    EXPECT_EQ(mb->GetDescriptor()->full_name(), b);
  }
  // Both types are called BoolList, but their data fields differ: the request carries a
  // MessageType.BoolList, the response carries MessageType.Bool.
  EXPECT_EQ(NewMessage("RequestMessageType.BoolList")->GetDescriptor()->FindFieldByName("data")->message_type()->full_name(),
            "MessageType.BoolList");
  EXPECT_EQ(NewMessage("ResponseMessageType.BoolList")->GetDescriptor()->FindFieldByName("data")->message_type()->full_name(),
            "MessageType.Bool");
}

// Beside misspellings, the list has enumerations, which are in the schema but are not messages,
// and google.protobuf types, which a lookup in the runtime's registry could find.
TEST(NewMessage, AnythingButAnExactNameGivesNothing) {
  const char* names[] = {
      "",
      "messagetype.bool",
      "MessageType.Bool ",
      " MessageType.Bool",
      ".MessageType.Bool",
      "MessageType.Bool(remark)",
      "MessageType.Bool (remark)",
      "Bool",
      "MessageType.",
      "MessageType",
      "MessageType.Boo",
      "MessageType.BoolX",
      "MessageType.IoType",
      "Comm.Authority",
      "MessageType.RegType",
      "google.protobuf.Empty",
      "google.protobuf.FileDescriptorProto",
      "google.protobuf.Any",
      "Comm.Publish\n",
  };
  for (const char* n : names) EXPECT_EQ(NewMessage(n), nullptr) << '"' << n << '"';
  // The length is given explicitly: 12 characters and the zero byte. Built from a plain C string,
  // the view would stop at the zero and match.
  EXPECT_EQ(NewMessage(std::string_view("Comm.Publish\0", 13)), nullptr);
}

TEST(NewMessage, EveryCallMakesAnIndependentMessage) {
  auto a = NewMessage("MessageType.Bool");
  auto b = NewMessage("MessageType.Bool");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  // Sets the field in one message only; the other must still report it as unset, which shows that
  // the two share no state.
  static_cast<MessageType::Bool*>(a.get())->set_data(true);
  EXPECT_FALSE(static_cast<MessageType::Bool*>(b.get())->has_data());
  // The concrete generated class, so callers may downcast.
  EXPECT_NE(dynamic_cast<MessageType::Bool*>(a.get()), nullptr);
}

}  // namespace
