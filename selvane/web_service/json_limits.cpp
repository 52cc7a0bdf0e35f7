#include "web_service/json_limits.h"

namespace selvane::web_service {

bool WithinNesting(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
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
