#pragma once
// Number text that never depends on the process locale: a host that sets a
// decimal-comma locale must still read and write the same files.
#include <string>

namespace kro_parameter {
namespace numtext {

// Fixed-point with `decimals` digits after the point, as "%0.*f" prints in
// the C locale; "inf", "-inf", "nan", "-nan" for the non-finite values.
// Any magnitude is written in full.
void appendFixed(std::string& out, double value, int decimals);

// Shortest general form with `precision` significant digits, as "%.*g".
std::string general(double value, int precision);

void appendInt(std::string& out, long long value);

// strtod in the C locale: leading white space and a sign allowed; *end is
// set past the number (to begin when there is none).
double toDouble(const char* begin, const char** end);

// strtoll in base 10: leading white space and a sign allowed.
long long toLong(const char* begin, const char** end);

// Extraction of a double as a C++ stream does it in the classic locale:
// takes the longest prefix that looks like a real and converts it. Returns
// whether that prefix is the whole text; `value` is 0.0 when the prefix is
// no complete number, and the largest finite real on overflow.
bool streamExtract(const std::string& text, double& value);

}  // namespace numtext
}  // namespace kro_parameter
