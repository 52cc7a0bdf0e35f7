// Value text: scalars, inline groups and lists, string escapes.
#include <climits>
#include <string>
#include <utility>

#include "builder_messages.h"
#include "cfgtree/cfgtree_param_builder.h"
#include "nesting_limit.h"
#include "number_text.h"

namespace kro_parameter {

namespace {

ParamException parseError(const std::string& message) { return ParamException(message, PARAM_PARSE_ERROR); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Position of the bracket that closes the one at `open`, counted without
// regard to quotes; npos when it is missing.
size_t matchingBracket(const std::string& text, size_t open) {
  // Only the kind of bracket found at open is counted, so a "]" within a group does not matter.
  // For "{a: {b: 1}}, c" the depth runs 1, 2, 1, 0 and the result is 10.
  const char up = text[open];
  const char down = up == '{' ? '}' : ']';
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == up) {
      ++depth;
    } else if (text[i] == down) {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

bool isWhite(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\v' || c == '\f'; }

// After a member or element: white space, then either the end, or a ","
// and the white space after it. Returns where the next one begins.
size_t skipSeparator(const std::string& rest, size_t pos) {
  while (pos < rest.size() && isWhite(rest[pos])) ++pos;
  // One comma is consumed, and nothing has to follow it: [1, 2,] has two elements. In [1,,2] the
  // second comma is left in place, so the next element is empty and throws.
  if (pos < rest.size() && rest[pos] == ',') {
    ++pos;
    while (pos < rest.size() && isWhite(rest[pos])) ++pos;
  } else if (pos < rest.size()) {
    // A scalar already stops at a comma or at the end, so this is reached only after a closing
    // bracket, as in [[1] 2].
    throw parseError(msg::kParseErrorString + rest.substr(pos));
  }
  return pos;
}

// Inline groups and lists nest by recursion (the writer never writes them).
thread_local int nesting = 0;

// Holds one level of nesting for as long as it lives, also when an exception unwinds the parser,
// so a failed parse does not use up levels for the next one. The limit is tested before the
// increment because a constructor that throws gets no destructor call. A copy would count down
// twice, hence the deleted operations.
class NestingGuard {
 public:
  explicit NestingGuard(const std::string& text) {
    if (nesting >= kMaxNesting) throw parseError(msg::kParseErrorString + text);
    ++nesting;
  }
  ~NestingGuard() { --nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace

// Both ends must match for a group or list; a text such as "{abc" goes to the scalar parser
// instead of being refused.
ParamValue ParamBuilder::getParamValueFromString(const std::string& text) {
  std::string t(text);
  deleteWhiteSpaceAtBothEnds(t);
  if (t.empty()) throw parseError(msg::kEmptyValue);
  if (t.front() == '{' && t.back() == '}') return getStructFromString(t);
  if (t.front() == '[' && t.back() == ']') return getArrayFromString(t);
  return getScalarFromString(t);
}

// Parses "{name: value, ...}" and calls itself or getArrayFromString for bracketed values. The
// argument is used up: once its brackets are accepted it is cleared, so callers pass a string they
// no longer need.
ParamValue ParamBuilder::getStructFromString(std::string& text) {
  deleteWhiteSpaceAtBothEnds(text);
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
    throw parseError(msg::kParseErrorString + text);
  }
  std::string rest = text.substr(1, text.size() - 2);
  text.clear();
  deleteWhiteSpaceAtBothEnds(rest);
  // A group needs at least one ":", so {} is an error, whereas [] is accepted by
  // getArrayFromString.
  if (rest.find(':') == std::string::npos) throw parseError(msg::kParseErrorString + rest);
  NestingGuard guard(rest);

  // `pos` marks the remaining text; members are consumed by moving it, not
  // by erasing, so a long group costs linear time.
  ParamValue result;
  size_t pos = 0;
  size_t colon;
  while ((colon = rest.find(':', pos)) != std::string::npos) {
    // The remaining text as errors show it: blanks around the ":" removed.
    auto remaining = [&] {
      std::string r = rest.substr(pos);
      deleteSpaceAround(r, colon - pos);
      return r;
    };
    size_t nameEnd = colon;
    while (nameEnd > pos && rest[nameEnd - 1] == ' ') --nameEnd;
    if (nameEnd == pos) throw parseError(msg::kParseErrorString + remaining());
    std::string name = rest.substr(pos, nameEnd - pos);
    size_t start = colon + 1;
    while (start < rest.size() && rest[start] == ' ') ++start;
    size_t stop;
    ParamValue value;
    if (start < rest.size() && (rest[start] == '{' || rest[start] == '[')) {
      // A bracketed value is cut out at its matching bracket, since its own commas must not end
      // it. A scalar simply runs to the next comma.
      size_t close = matchingBracket(rest, start);
      if (close == std::string::npos) throw parseError(msg::kParseErrorString + remaining());
      std::string inner = rest.substr(start, close + 1 - start);
      value = rest[start] == '{' ? getStructFromString(inner) : getArrayFromString(inner);
      stop = close + 1;
    } else {
      stop = rest.find(',', start);
      if (stop == std::string::npos) stop = rest.size();
      std::string scalar = rest.substr(start, stop - start);
      value = getScalarFromString(scalar);
    }
    result[name] = std::move(value);
    pos = skipSeparator(rest, stop);
  }
  return result;
}

// Follows the pattern of getStructFromString without names, and uses up its argument in the same
// way. Each turn starts with pos on the first character of an element.
ParamValue ParamBuilder::getArrayFromString(std::string& text) {
  deleteWhiteSpaceAtBothEnds(text);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
    throw parseError(msg::kParseErrorString + text);
  }
  std::string rest = text.substr(1, text.size() - 2);
  text.clear();
  deleteWhiteSpaceAtBothEnds(rest);
  NestingGuard guard(rest);

  ParamValue result;
  int index = 0;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t stop;
    ParamValue value;
    if (rest[pos] == '{' || rest[pos] == '[') {
      size_t close = matchingBracket(rest, pos);
      if (close == std::string::npos) throw parseError(msg::kParseErrorString + rest.substr(pos));
      std::string inner = rest.substr(pos, close + 1 - pos);
      value = rest[pos] == '{' ? getStructFromString(inner) : getArrayFromString(inner);
      stop = close + 1;
    } else {
      stop = rest.find(',', pos);
      if (stop == std::string::npos) stop = rest.size();
      std::string scalar = rest.substr(pos, stop - pos);
      value = getScalarFromString(scalar);
    }
    result[index++] = std::move(value);
    pos = skipSeparator(rest, stop);
  }
  return result;
}

// The order of the tests decides the type: quoted text is a string whatever it holds, an int is
// tried before a double so that 5 does not become 5.0, and what nothing else claims stays a
// string. The argument is left empty.
ParamValue ParamBuilder::getScalarFromString(std::string& text) {
  deleteWhiteSpaceAtBothEnds(text);
  std::string t;
  t.swap(text);
  if (t.empty()) throw parseError(msg::kEmptyScalar);

  const char first = t.front();
  // The length test keeps a lone quote from serving as its own closing quote. Single and double
  // quotes share the same escapes.
  if (t.size() >= 2 && (first == '"' || first == '\'') && t.back() == first) {
    return ParamValue(decodeSpecialcharacters(t.substr(1, t.size() - 2)));
  }
  if (t.size() == 1 && (first == '"' || first == '\'')) throw parseError(msg::kParseErrorString + t);

  if (isTypeInt(t)) {
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
      negative = t[0] == '-';
      i = 1;
    }
    // Saturate: a number beyond the 32-bit range becomes the nearest bound.
    long long magnitude = 0;
    for (; i < t.size(); ++i) {
      magnitude = magnitude * 10 + (t[i] - '0');
      // Clamping at each step keeps the product at 21474836489 or less, so any number of digits
      // fits. 3000000000 ends as 2147483647 and -3000000000 as -2147483648.
      if (magnitude > 2147483648LL) magnitude = 2147483648LL;
    }
    long long v = negative ? -magnitude : magnitude;
    // Only the positive side needs this, because -2147483648 is itself a valid int.
    if (v > INT_MAX) v = INT_MAX;
    return ParamValue(static_cast<int>(v));
  }

  if (t.size() >= 3 && t[0] == '0' && t[1] == 'x') {
    std::string digits = t.substr(2);
    if (isTypeHex(digits)) {
      // Letters and the digits 8 and 9 sort above "7", so one comparison refuses all that exceeds
      // 0x7FFFFFFF. More than eight digits are refused even when they start with zeros.
      if (digits.size() > 8 || (digits.size() == 8 && digits[0] > '7')) {
        throw parseError(msg::kHexOverflow + digits);
      }
      ParamValue v(getHexFromString(digits));
      // The tag makes appendScalar write the value as hex again.
      v.setTag("HEX");
      return v;
    }
  }

  double real = 0.0;
  if (numtext::streamExtract(t, real)) return ParamValue(real);

  if (t == "true" || t == "True" || t == "TRUE") return ParamValue(true);
  if (t == "false" || t == "False" || t == "FALSE") return ParamValue(false);
  // Escapes are decoded only inside quotes; an unquoted text is kept as it stands.
  return ParamValue(t);
}

// An optional sign and then digits only; a sign alone is no number.
bool ParamBuilder::isTypeInt(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return false;
  }
  return true;
}

bool ParamBuilder::isTypeHex(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// Expects at most eight digits without the prefix, as a ninth would push the first out of the 32
// bits. "1A" gives 1 and then 1 * 16 + 10 = 26.
int ParamBuilder::getHexFromString(const std::string& text) {
  uint32_t v = 0;
  for (char c : text) {
    uint32_t d = isDigit(c) ? static_cast<uint32_t>(c - '0')
                 : (c >= 'a' && c <= 'f') ? static_cast<uint32_t>(c - 'a' + 10)
                 : (c >= 'A' && c <= 'F') ? static_cast<uint32_t>(c - 'A' + 10)
                                          : 0u;
    v = (v << 4) | d;
  }
  return static_cast<int>(v);
}

// Consumes each escape pair as a whole from left to right, so two backslashes and a "$" become a
// backslash and a "$", not a line feed. A backslash before any other character, or at the end,
// stays as it is.
std::string ParamBuilder::decodeSpecialcharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == '\\' || n == '"') {
        out += n;
        ++i;
        continue;
      }
      if (n == '*') {
        out += '\r';
        ++i;
        continue;
      }
      if (n == '$') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Inverse of decodeSpecialcharacters. Line feeds must not appear raw because the reader splits
// there, and cleanYamlString would drop raw carriage returns. Backslashes are doubled so that a
// string which already holds a backslash and a "$" is not read back as a line feed.
std::string ParamBuilder::encodeSpecialcharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "\\*";
        break;
      case '\n':
        out += "\\$";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

}  // namespace kro_parameter
