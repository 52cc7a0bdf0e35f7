#include "web_service/json_limits.h"

namespace selvane::web_service {

bool WithinNesting(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  // The parser skips a leading UTF-8 byte-order mark; so must this, or the
  // mark reads as a scalar and lets any depth through behind it.
  size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  for (size_t i = start; i < text.size(); ++i) {
    char ch = text[i];
    if (inString) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        inString = false;
        if (depth == 0) return true;  // a string was the whole first value
      }
      continue;
    }
    switch (ch) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // The first value ends here; what follows is not read.
        if (depth == 0 || --depth == 0) return true;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ',':
      case ':':
        break;
      default:
        // A scalar as the first value: nothing nests.
        if (depth == 0) return true;
        break;
    }
  }
  return true;
}

}  // namespace selvane::web_service
