#pragma once
// Enumerations that keep any number that arrives.
//
// The C++ runtime treats proto2 enumerations as closed: a number the
// enumeration does not declare is parked among the message's unknown fields
// (as a varint under the field's number) instead of being stored in the field.
// These helpers read and write enumeration fields as open ones: a parked number
// counts as the field's value, so the field is set, reads as that number and
// encodes it again (pbcodec::Encode writes it in the field's place).
//
// pbcodec::Decode leaves every enumeration field as the wire had it: a singular
// field holds the last number that arrived, either stored or parked, never
// both; a list holds its numbers in the wire's order, stored up to the first
// undeclared one and parked from there on (GetRepeatedEnum reads them back in
// that order).
//
// Setting enumeration fields: use SetEnum, AddEnum and ClearEnum. On a message
// that came from Decode (or was given an undeclared number) the runtime's own
// setters (the generated set_/add_ accessors, Reflection::SetEnumValue and
// AddEnumValue) are not enough: call ClearEnum(m, f) for the field first (in
// a oneof, for its enumeration members before setting any member), then set
// it anew; to add to a list, use AddEnum. Otherwise a parked number of a
// singular field still reads and encodes as its value, and a declared number
// added to a list lands ahead of the parked ones. On a message built from
// declared numbers only, the runtime's setters are fine.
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
// Replaces the value (and, for a member of a oneof, whatever member was set).
void SetEnum(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f, int number);
// Unsets a singular field or empties a list, parked numbers included.
void ClearEnum(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f);

// Repeated enumeration fields: the stored values, then the parked ones.
std::vector<int> GetRepeatedEnum(const google::protobuf::Message& m, const google::protobuf::FieldDescriptor* f);
// Appends number after the list's last value, declared or not (once a number
// is parked, every later one is parked too, so the order holds).
void AddEnum(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* f, int number);

// True when an unknown-field entry of m is an enumeration number parked by the
// runtime (so it is shown as the field's value, not as an unknown field).
bool IsParkedEnum(const google::protobuf::Message& m, int field_number, int wire_type);

}  // namespace pbcodec
