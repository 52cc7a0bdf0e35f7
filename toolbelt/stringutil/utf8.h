#pragma once
// The one UTF-8 decoder of the service. Policy: texts carry their bytes
// unchanged wherever they are only passed on; wherever they are written as
// JSON or text form, each byte that does not start a valid UTF-8 sequence
// becomes U+FFFD, so no writer throws or aborts on bad input.
#include <cstddef>
#include <string>
#include <string_view>

namespace toolbelt::stringutil {

// Length of the valid UTF-8 sequence starting at s[i] (1 to 4), or 0 when the
// byte there starts none (stray continuation, overlong form, surrogate, above
// U+10FFFF, cut short). *rune receives the code point when valid.
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune);

bool ValidUTF8(std::string_view s);

// Appends s with every invalid byte replaced by U+FFFD.
void AppendValidUTF8(std::string* out, std::string_view s);
std::string ToValidUTF8(std::string_view s);

}  // namespace toolbelt::stringutil
