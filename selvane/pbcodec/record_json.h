#pragma once
// Record JSON: the plain JSON of a message record as pushed to WebSocket
// clients. Keys are the schema field names in declaration order; unset
// singular fields, empty lists and empty bytes are left out; a set field is
// written even when it holds its default; enumerations as numbers; 64-bit
// integers as plain numbers; float and double in their shortest round-trip
// form (a float as a float); bytes as padded standard base64; texts escaped as
// the service has always written JSON (<, > and & as \u003c and the like); a
// oneof under its own name, null or {"MemberName": value}.
#include <google/protobuf/message.h>

#include <string>

#include "toolbelt/errors/errors.h"

namespace pbcodec {

// Appends the record JSON of m to *out. A NaN or infinity anywhere in the
// record fails the whole record ("json: unsupported value: NaN") and leaves
// *out as it was.
toolbelt::Error AppendRecordJSON(std::string* out, const google::protobuf::Message& m);
toolbelt::Error RecordJSON(const google::protobuf::Message& m, std::string* out);

}  // namespace pbcodec
