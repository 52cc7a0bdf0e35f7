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
      capitalizeNext = true;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace toolbelt::stringutil
