#pragma once
// Reading JSON text into a JSON-like map (message_map.h).
#include <string_view>

#include "toolbelt/errors/errors.h"
#include "selvane/utility_function/message_map.h"

namespace utility_function {

// Parses a whole JSON text into *out with the reader of outside JSON
// (web_service/json_limits.h). Numbers keep their kind as nlohmann reads them
// (integer, unsigned or double), except the number -0, which reads as the
// double -0 so a double or float field keeps its sign, as every other JSON
// reader of our peers reads it. Fails on malformed text with the parser's
// message, and on text nested deeper than 256 arrays and objects; *out is
// then left as it was.
toolbelt::Error ParseMap(std::string_view text, Map* out);

}  // namespace utility_function
