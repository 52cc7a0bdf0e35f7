#pragma once
// Enumerations that keep any number that arrives.
//
// The C++ runtime treats proto2 enumerations as closed: a number the
// enumeration does not declare is parked among the message's unknown fields
// (as a varint under the field's number) instead of being stored in the field.
// These helpers read and write enumeration fields as open ones: a parked number
// counts as the field's value, so the field is set, reads as that number and
// encodes it again (the runtime writes unknown fields back on encoding).
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "toolbelt/errors/errors.h"

namespace pbcodec {

// The value's name, or its decimal number when the enumeration declares none.
std::string EnumText(const google::protobuf::EnumDescriptor* e, int number);

// Reads an enumeration value from JSON: a string that is a declared name (exact,
// case counting) or an integer in the signed 32-bit range, declared or not.
// Anything else fails with a text naming the enumeration and the input.
toolbelt::Error EnumFromJSON(const google::protobuf::EnumDescriptor* e, const nlohmann::json& v,
                             int* number);

// Singular enumeration fields.
bool HasEnum(const google::protobuf::Message& m, const google::protobuf::FieldDescriptor* f);
// The value, or the field's default (the first declared value) when unset.
int GetEnum(const google::protobuf::Message& m, const google::protobuf::FieldDescriptor* f);
void SetEnum(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f, int number);
void ClearEnum(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f);

// Repeated enumeration fields: the stored values, then the parked ones (the
// runtime does not keep the order between the two groups).
std::vector<int> GetRepeatedEnum(const google::protobuf::Message& m, const google::protobuf::FieldDescriptor* f);
void AddEnum(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f, int number);

// True when an unknown-field entry of m is an enumeration number parked by the
// runtime (so it is shown as the field's value, not as an unknown field).
bool IsParkedEnum(const google::protobuf::Message& m, int field_number, int wire_type);

}  // namespace pbcodec
