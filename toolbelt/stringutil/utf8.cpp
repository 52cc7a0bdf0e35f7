/*
 * Decodes, checks and repairs UTF-8, with DecodeRune as the single judge of what is valid. It
 * returns the length of a sequence, or 0 for a bad one; ValidUTF8 then stops, while
 * AppendValidUTF8 replaces one byte and tries again at the next.
 */
#include "toolbelt/stringutil/utf8.h"

#include <cstdint>
#include <cstring>

namespace toolbelt::stringutil {

// The caller must keep i below s.size(). On 0 the rune is left unset.
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t n;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 giving 0 where three bytes start at 0x800, and also
  // surrogates and values past the Unicode range.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: most texts are plain ASCII.
    uint64_t chunk;
    if (s.size() - i >= sizeof chunk) {
      std::memcpy(&chunk, s.data() + i, sizeof chunk);
      // The mask picks the top bit of each of the eight bytes, so byte order does not matter.
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += sizeof chunk;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t r;
    const size_t n = DecodeRune(s, i, &r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void AppendValidUTF8(std::string* out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out->append(s.data() + i, j - i);
    i = j;
    if (i >= s.size()) break;
    char32_t r;
    const size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      out->append("\xEF\xBF\xBD");
      ++i;
    } else {
      out->append(s.data() + i, n);
      i += n;
    }
  }
}

std::string ToValidUTF8(std::string_view s) {
  if (ValidUTF8(s)) return std::string(s);
  std::string out;
  // Each replacement adds two bytes, so the spare 8 cover four bad bytes.
  out.reserve(s.size() + 8);
  AppendValidUTF8(&out, s);
  return out;
}

}  // namespace toolbelt::stringutil
