/*
 * Recases and compares strings byte by byte by ASCII rules alone, so the locale has no effect and
 * the bytes of other UTF-8 characters pass unchanged.
 */
#include "toolbelt/stringutil/stringutil.h"

namespace toolbelt::stringutil {

std::string CamelString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool upperSeen = false, capitalizeNext = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      upperSeen = true;
    } else if (c >= 'a' && c <= 'z') {
      if (capitalizeNext || !upperSeen) c = static_cast<char>(c - 'a' + 'A');
      capitalizeNext = false;
      upperSeen = true;
    } else if (c == '_' && upperSeen && i + 1 < s.size() && s[i + 1] >= 'a' && s[i + 1] <= 'z') {
      // Dropped only after some letter and right before a lower-case one: in foo__bar the first
      // underscore stays and the second goes.
      capitalizeNext = true;
      continue;
    }
    out += c;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace toolbelt::stringutil
