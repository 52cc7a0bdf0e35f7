#pragma once
// Byte vectors of the controller protocol: a message given in text format and
// the exact bytes it must encode to. Shared by the unit tests (our encoder)
// and the peer tests (protoc's encoder).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

namespace schema_test {

struct EncodeCase {
  std::string_view type;  // full message name
  std::string_view text;  // the message in text format
  std::string_view hex;   // expected encoding, bytes separated by blanks
};

// Complete messages and their exact encodings.
const std::vector<EncodeCase>& EncodeCases();

std::string FromHex(std::string_view hex);
std::string ToHex(std::string_view bytes);

// Builds a message of the named type from text format; partial messages are
// allowed so that tests can look at incomplete ones. Null on a parse error.
std::unique_ptr<google::protobuf::Message> FromText(std::string_view type, std::string_view text);

}  // namespace schema_test
