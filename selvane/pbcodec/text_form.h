#pragma once
// One-line text form of a message for logs and display, in the Protocol
// Buffers text format: `authority: ADMINISTRATOR`, `data { topic_hash: 1 }`.
// Strings keep their UTF-8 (only quotes, backslashes, control characters and
// invalid bytes are escaped); an undeclared enumeration number shows as the
// number itself. Nothing parses this text.
#include <google/protobuf/message.h>

#include <string>

namespace pbcodec {

std::string TextForm(const google::protobuf::Message& m);

}  // namespace pbcodec
