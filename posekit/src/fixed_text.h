#pragma once
// printf's "%f" text of a double, without printf: the digits come from
// std::to_chars, which gives the same correctly rounded six decimals; "nan",
// "-nan", "inf" and "-inf" as glibc prints them.
namespace mathcore {

// Writes the text at p (at most 320 characters) and returns its end.
char* fixedText(char* p, char* end, double x);

}  // namespace mathcore
