/*
 * Converts numbers to text and back independently of the process locale. Writing uses to_chars,
 * with NaN and infinity spelled out beforehand; reading uses the strtod and strtoll variants that
 * take an explicit C locale, or from_chars after a scan of the characters.
 */
#include "number_text.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kro_parameter {
namespace numtext {
namespace {

locale_t cLocale() {
  // Created once at first use and kept for the life of the process.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool appendNonFinite(std::string& out, double value) {
  if (std::isnan(value)) {
    // The sign comes from signbit because a NaN compares false with zero either way.
    out += std::signbit(value) ? "-nan" : "nan";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void appendFixed(std::string& out, double value, int decimals) {
  if (appendNonFinite(out, value)) return;
  // 309 integer digits at most for a finite double, plus sign, point, decimals.
  char buf[400];
  // Sign, 309 digits and point leave 400 - 311 = 89 places for decimals at the largest magnitudes,
  // so decimals must stay within that.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

std::string general(double value, int precision) {
  std::string out;
  if (appendNonFinite(out, value)) return out;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
  out.assign(buf, res.ptr);
  return out;
}

void appendInt(std::string& out, long long value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

double toDouble(const char* begin, const char** end) {
  char* e = nullptr;
  double v = strtod_l(begin, &e, cLocale());
  *end = e;
  return v;
}

long long toLong(const char* begin, const char** end) {
  char* e = nullptr;
  long long v = strtoll_l(begin, &e, 10, cLocale());
  *end = e;
  return v;
}

bool streamExtract(const std::string& text, double& value) {
  // The characters a stream accepts for a real: sign, digits with one point,
  // then an exponent once a digit was seen, with its own sign.
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  bool point = false;
  while (i < n) {
    char c = text[i];
    if (isDigit(c)) {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++i;
  }
  // An exponent counts only after a digit, so ".e5" stops at the 'e'.
  if (i < n && digits && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < n && isDigit(text[i])) ++i;
  }
  // A leftover character, like the 'x' in "1.5x", ends the call with value untouched.
  if (i != n) return false;

  // The whole text was taken; convert it as strtod would.
  const char* b = text.c_str();
  const char* e = b + n;
  const char* p = b;
  // from_chars does not accept a leading plus sign.
  if (*p == '+') ++p;
  double v = 0.0;
  auto res = std::from_chars(p, e, v, std::chars_format::general);
  if (res.ec == std::errc() && res.ptr == e) {
    value = v;
  } else if (res.ec == std::errc::result_out_of_range && res.ptr == e) {
    const char* end = nullptr;
    // from_chars reports overflow and underflow alike, and strtod tells them apart: 1e999 gives
    // infinity and is cut to the largest finite double, while 1e-999 gives a result at or near
    // zero.
    v = toDouble(b, &end);
    if (std::isinf(v)) {
      v = v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
    }
    value = v;
  } else {
    // The scan also lets through texts that are no complete number, such as "", "+" or "1e"; they
    // give 0.0 and still return true.
    value = 0.0;
  }
  return true;
}

}  // namespace numtext
}  // namespace kro_parameter
