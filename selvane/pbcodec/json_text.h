#pragma once
// Pieces of JSON text written by hand where the output form is fixed: quoted
// strings and the shortest round-trip form of floating-point numbers.
#include <cstdint>
#include <string>
#include <string_view>

namespace pbcodec {

// Appends s as a JSON string: quotes, backslash and control characters escaped,
// invalid UTF-8 written as \ufffd; <, >, &, U+2028 and U+2029 escaped as \u003c
// and the like, as the service's JSON has always been written.
void AppendJSONString(std::string* out, std::string_view s);

// Appends the shortest decimal text that reads back to the same value, plain
// below 1e21 and from 1e-6 on, otherwise in exponent form (1e-7, 1.5e-8, 1e+21).
// A float is shortest as a float. Returns false, appending nothing, for NaN or
// an infinity.
bool AppendDouble(std::string* out, double v);
bool AppendFloat(std::string* out, float v);
std::string FormatDouble(double v);  // "NaN", "+Inf", "-Inf" for non-finite
std::string FormatFloat(float v);

void AppendInt(std::string* out, int64_t v);
void AppendUint(std::string* out, uint64_t v);

}  // namespace pbcodec
