#include "selvane/web_service/json_limits.h"

namespace selvane::web_service {

namespace {

bool numberContinues(char c) { return c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9'); }

// The token at i is the number -0: a minus, a zero, and nothing of a number
// after it. A minus after 'e' or 'E' is an exponent's sign, not a token.
bool negativeZeroAt(std::string_view s, size_t i) {
  return s[i] == '-' && i + 1 < s.size() && s[i + 1] == '0' && (i + 2 == s.size() || !numberContinues(s[i + 2])) &&
         (i == 0 || (s[i - 1] != 'e' && s[i - 1] != 'E'));
}

}  // namespace

JSONScan ScanJSON(std::string_view text, size_t maxDepth) {
  JSONScan scan;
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
        if (depth == 0) return scan;  // a string was the whole first value
      }
      continue;
    }
    switch (ch) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) {
          scan.withinNesting = false;
          return scan;
        }
        break;
      case ']':
      case '}':
        // The first value ends here; what follows is not read.
        if (depth == 0 || --depth == 0) return scan;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ',':
      case ':':
        break;
      default:
        if (negativeZeroAt(text, i)) scan.negativeZeros.push_back(i);
        // A scalar as the first value: nothing nests.
        if (depth == 0) return scan;
        break;
    }
  }
  return scan;
}

bool WithinNesting(std::string_view text, size_t maxDepth) { return ScanJSON(text, maxDepth).withinNesting; }

std::string WithSignedZeros(std::string_view text, const std::vector<size_t>& at) {
  std::string out;
  out.reserve(text.size() + 2 * at.size());
  size_t from = 0;
  for (size_t i : at) {
    out.append(text.substr(from, i + 2 - from));
    out.append(".0");
    from = i + 2;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace selvane::web_service
