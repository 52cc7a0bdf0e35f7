#include "map_text.h"

#include <string>
#include <vector>

namespace utility_function {
namespace {

bool NumberContinues(char c) { return c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9'); }

// Offsets of every number token that is exactly "-0", outside strings. A minus
// after 'e' or 'E' is an exponent's sign, not a token of its own.
std::vector<size_t> NegativeZeros(std::string_view s) {
  std::vector<size_t> at;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '0' && (i + 2 == s.size() || !NumberContinues(s[i + 2])) &&
               (i == 0 || (s[i - 1] != 'e' && s[i - 1] != 'E'))) {
      at.push_back(i);
    }
  }
  return at;
}

}  // namespace

toolbelt::Error ParseMap(std::string_view text, Map* out) {
  // nlohmann reads "-0" as the integer 0; "-0.0" is the same number as a double.
  const std::vector<size_t> zeros = NegativeZeros(text);
  std::string rewritten;
  if (!zeros.empty()) {
    rewritten.reserve(text.size() + 2 * zeros.size());
    size_t from = 0;
    for (size_t at : zeros) {
      rewritten.append(text.substr(from, at + 2 - from));
      rewritten.append(".0");
      from = at + 2;
    }
    rewritten.append(text.substr(from));
    text = rewritten;
  }
  Map v;
  try {
    v = Map::parse(text);
  } catch (const Map::exception& e) {
    return toolbelt::Error::New(e.what());
  }
  *out = std::move(v);
  return {};
}

}  // namespace utility_function
