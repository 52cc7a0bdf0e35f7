/*
 * Turns strings, integers and floating-point numbers into JSON text appended to a caller's buffer.
 * Numbers go through std::to_chars into a small stack buffer; for a float or double, LayOut then
 * rebuilds that scientific form as plain or exponent notation. Strings are copied in unescaped
 * runs with escapes written between them. The Format functions wrap the Append ones and supply
 * text for the values those refuse.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "utf8.h"

namespace pbcodec {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Lays out the digits and decimal exponent of a to_chars scientific result.
void LayOut(std::string* out, const char* sci, size_t len) {
  // Expects well-formed to_chars output, such as -1.25e+02: the sign goes straight to out, digits
  // becomes 125, k is 3 and exp is 2, giving -125.
  const char* p = sci;
  const char* end = sci + len;
  if (*p == '-') {
    out->push_back('-');
    ++p;
  }
  char digits[32];
  int k = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[k++] = *p;
    ++p;
  }
  int exp = 0;
  // from_chars rejects a leading plus, so it is stepped over; a minus is left for it to read.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  // Zero keeps its sign: negative zero comes out as -0.
  if (k == 1 && digits[0] == '0') {
    out->push_back('0');
    return;
  }
  const int n = exp + 1;  // position of the decimal point after the first digit
  // Digits 15 with n = 4 give 1500; with n = 1 they give 1.5, with n = -1, 0.015, and with n = -7,
  // 1.5e-8.
  if (k <= n && n <= 21) {
    out->append(digits, k);
    out->append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out->append(digits, n);
    out->push_back('.');
    out->append(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-n), '0');
    out->append(digits, k);
  } else {
    out->push_back(digits[0]);
    if (k > 1) {
      out->push_back('.');
      out->append(digits + 1, k - 1);
    }
    out->push_back('e');
    out->push_back(n - 1 < 0 ? '-' : '+');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, std::abs(n - 1));
    out->append(buf, r.ptr);
  }
}

}  // namespace

void AppendJSONString(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size()) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80 || c == '<' || c == '>' || c == '&') break;
      ++j;
    }
    out->append(s.data() + i, j - i);
    i = j;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t r;
      const size_t n = DecodeRune(s, i, &r);
      if (n == 0) {
        // A result of 0 marks a malformed sequence; one byte is consumed, so decoding resumes at
        // the very next byte and each further bad byte yields its own replacement.
        out->append("\\ufffd");
        ++i;
      } else if (r == 0x2028 || r == 0x2029) {
        out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
        i += n;
      } else {
        out->append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '<': out->append("\\u003c"); break;
      case '>': out->append("\\u003e"); break;
      case '&': out->append("\\u0026"); break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
    ++i;
  }
  out->push_back('"');
}

bool AppendDouble(std::string* out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  LayOut(out, buf, static_cast<size_t>(r.ptr - buf));
  return true;
}

bool AppendFloat(std::string* out, float v) {
  if (!std::isfinite(v)) return false;
  char buf[40];
  // The float overload stops at the digits a float needs: 0.1f gives 0.1, where widening to double
  // would give 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  LayOut(out, buf, static_cast<size_t>(r.ptr - buf));
  return true;
}

std::string FormatDouble(double v) {
  std::string s;
  if (!AppendDouble(&s, v)) return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  return s;
}

std::string FormatFloat(float v) {
  std::string s;
  if (!AppendFloat(&s, v)) return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  return s;
}

void AppendInt(std::string* out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

void AppendUint(std::string* out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

}  // namespace pbcodec
