#pragma once
// Base64 (RFC 4648) for bytes fields in both JSON forms.
#include <string>
#include <string_view>

namespace pbcodec {

// Standard alphabet (+ and /), closing '=' signs written.
void AppendBase64(std::string* out, std::string_view data);
std::string Base64Encode(std::string_view data);

// Accepts the standard and the URL-safe alphabet, with or without padding, as
// the canonical JSON mapping does. Returns false on any other character or a
// length that no encoding yields.
bool Base64Decode(std::string_view text, std::string* out);

}  // namespace pbcodec
