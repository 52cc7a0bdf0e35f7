#include "toolbelt/response/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "toolbelt/stringutil/utf8.h"

namespace toolbelt::response {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscapedByte(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Bytes written as they are: printable ASCII except the quote, the backslash, <, > and &.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

bool plain(unsigned char c) { return kPlain[c]; }

// Lays out the digits and decimal exponent of a to_chars scientific result:
// plain when the point falls within 21 digits and the number is at least
// 1e-6, else in exponent form (1e-7, 1.5e-8, 1e+21). The digits are always the
// shortest that read back to the same value, padded with zeros where plain, as
// JavaScript and Go write them: 2^60 is 1152921504606847000, not its exact
// 1152921504606846976.
void layOut(std::string& out, const char* sci, size_t len) {
  const char* p = sci;
  const char* end = sci + len;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int k = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[k++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  if (k == 1 && digits[0] == '0') {
    out += '0';
    return;
  }
  const int n = exp + 1;  // position of the decimal point after the first digit
  if (k <= n && n <= 21) {
    out.append(digits, static_cast<size_t>(k));
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<size_t>(n));
    out += '.';
    out.append(digits + n, static_cast<size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out.append(digits, static_cast<size_t>(k));
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(k - 1));
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, n - 1 < 0 ? 1 - n : n - 1);
    out.append(buf, r.ptr);
  }
}

// The shortest digits of v as its own type (a float as a float).
template <class T>
void appendShortest(std::string& out, T v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layOut(out, buf, static_cast<size_t>(r.ptr - buf));
}

template <class J>
bool appendValue(std::string& out, const J& v, std::string* err) {
  using T = nlohmann::detail::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return true;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return true;
    case T::number_integer:
      AppendJSONInt(out, v.template get<int64_t>());
      return true;
    case T::number_unsigned:
      AppendJSONUint(out, v.template get<uint64_t>());
      return true;
    case T::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d)) {
        if (err != nullptr) {
          *err = std::isnan(d) ? "json: unsupported value: NaN"
                               : (d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
        }
        return false;
      }
      AppendJSONNumber(out, d);
      return true;
    }
    case T::string:
      AppendJSONString(out, v.template get_ref<const std::string&>());
      return true;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!appendValue(out, e, err)) return false;
      }
      out += ']';
      return true;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, it.key());
        out += ':';
        if (!appendValue(out, it.value(), err)) return false;
      }
      out += '}';
      return true;
    }
    case T::binary:
      if (err != nullptr) *err = "json: unsupported type: binary";
      return false;
  }
  return false;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs that need no escaping go in whole.
    size_t j = i;
    while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t r;
      const size_t n = stringutil::DecodeRune(s, i, &r);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (r == 0x2028 || r == 0x2029) {
        out += r == 0x2028 ? "\\u2028" : "\\u2029";
        i += n;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: appendEscapedByte(out, c);  // <, >, & and the other control characters
    }
    ++i;
  }
  out += '"';
}

void AppendJSONNumber(std::string& out, double v) { appendShortest(out, v); }

void AppendJSONFloat(std::string& out, float v) { appendShortest(out, v); }

void AppendJSONInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendJSONUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

bool AppendJSON(std::string& out, const nlohmann::json& value, std::string* err) {
  return appendValue(out, value, err);
}

bool AppendJSON(std::string& out, const nlohmann::ordered_json& value, std::string* err) {
  return appendValue(out, value, err);
}

}  // namespace toolbelt::response
