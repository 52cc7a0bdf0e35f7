#pragma once
// The one JSON text writer of the service: its string escaper and number
// writer serve the response envelope, the pushes and the record JSON alike.
// JSON text in the form the service's clients have always received: compact,
// object members in the container's own order (ascending for nlohmann::json,
// insertion order for ordered_json), <, > and & escaped as \u003c, \u003e and
// \u0026, invalid UTF-8 replaced by U+FFFD, numbers in the shortest form that
// reads back to the same double (exponent form below 1e-6 and from 1e21 on).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace toolbelt::response {

// Appends the text of a value to out. Returns false, and an error text such as
// "json: unsupported value: NaN", for a number that JSON cannot hold; out is
// then left in an unspecified state.
bool AppendJSON(std::string& out, const nlohmann::json& value, std::string* err = nullptr);
bool AppendJSON(std::string& out, const nlohmann::ordered_json& value, std::string* err = nullptr);

// Appends a text as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view text);

// Appends a double in the form above (finite values only).
void AppendJSONNumber(std::string& out, double v);
// Appends a float in the same form, shortest as a float: 0.1f as 0.1,
// FLT_MAX as 3.4028235e+38 (finite values only).
void AppendJSONFloat(std::string& out, float v);
void AppendJSONInt(std::string& out, int64_t v);
void AppendJSONUint(std::string& out, uint64_t v);

}  // namespace toolbelt::response
