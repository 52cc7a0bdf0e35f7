#pragma once
// UTF-8 handling for every text that leaves a message as JSON or text form.
// Policy: string fields carry their bytes unchanged through encoding and
// decoding; wherever they are written as JSON, each byte that does not start a
// valid UTF-8 sequence is written as U+FFFD, so no writer throws or aborts on
// bad input.
#include <cstddef>
#include <string>
#include <string_view>

namespace pbcodec {

// Length of the valid UTF-8 sequence starting at s[i] (1 to 4), or 0 when the
// byte there starts none (stray continuation, overlong form, surrogate, above
// U+10FFFF, cut short). *rune receives the code point when valid.
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune);

bool ValidUTF8(std::string_view s);

// Appends s with every invalid byte replaced by U+FFFD.
void AppendValidUTF8(std::string* out, std::string_view s);
std::string ToValidUTF8(std::string_view s);

}  // namespace pbcodec
