#pragma once
// Safe binary encoding and decoding of the controller's proto2 messages.
// Nothing here throws or aborts: the required-field checks run before
// libprotobuf is asked to encode (its own check aborts on some builds), and
// libprotobuf's log lines go to the service logger (log_route.h).
#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "toolbelt/errors/errors.h"

namespace pbcodec {

// Encodes m into *out (replacing its content). Fails, naming the field by its
// full name ("proto: required field Comm.Property.authority not set"), when a
// required field of m, or of a sub-message that is set or listed, is unset.
toolbelt::Error Encode(const google::protobuf::Message& m, std::string* out);
// The same without the required-field check, for callers that want partial messages.
toolbelt::Error EncodePartial(const google::protobuf::Message& m, std::string* out);

// Clears m and decodes data into it. Fails on bytes that are no valid encoding
// or on a message that lacks a required field; m is left cleared on failure.
// Every enumeration field, at any depth, holds the numbers of the wire,
// declared or not: the last one of a singular field, a list's in their order
// (enums.h says how to set such fields afterwards).
toolbelt::Error Decode(std::string_view data, google::protobuf::Message* m);
toolbelt::Error DecodePartial(std::string_view data, google::protobuf::Message* m);

// Full name of the first unset required field, depth first in declaration
// order, or "" when m is complete. Enumeration numbers the runtime parked
// among the unknown fields count as set.
std::string FirstMissingRequired(const google::protobuf::Message& m);
bool IsComplete(const google::protobuf::Message& m);

}  // namespace pbcodec
