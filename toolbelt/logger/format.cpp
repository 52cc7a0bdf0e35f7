/*
 * Turns a printf-style format and an array of tagged arguments into text appended to the caller's
 * string. formatArgs parses each directive into a Spec and hands it with the next argument to
 * formatOne, which chooses the writer by the argument's kind and verb. Mistakes such as a missing
 * argument or an unfit verb are written into the output as %! notes, not reported to the caller.
 * printArgs needs no format and writes default forms. DurationString and Quote serve these paths
 * and can be called alone.
 */
#include "toolbelt/logger/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "toolbelt/stringutil/utf8.h"

namespace toolbelt {
namespace fmtdetail {
namespace {

// One parsed directive. plusV stands for %+v and is kept apart from plus, so the long form of an
// error or custom value can be asked for without also asking for a sign.
struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plusV = false;
  int width = -1;  // -1: none
  int prec = -1;   // -1: none
};

// Skips UTF-8 continuation bytes (10xxxxxx), so widths are measured in code points: a two-byte
// letter counts as one.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void pad(std::string& out, size_t n, char c) { out.append(n, c); }

// Writes s padded to the width; zero padding only where the caller allows it.
void writePadded(std::string& out, std::string_view s, const Spec& sp, bool allowZero = true) {
  size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
  size_t n = runeCount(s);
  if (n >= w) {
    out += s;
    return;
  }
  if (sp.minus) {
    out += s;
    pad(out, w - n, ' ');
  } else {
    // The number writers place their own zeros after the sign before calling this, so a zero fill
    // here is left for text values and %T names.
    pad(out, w - n, sp.zero && allowZero ? '0' : ' ');
    out += s;
  }
}

// Cuts a text to prec code points.
std::string_view truncRunes(std::string_view s, int prec) {
  if (prec < 0) return s;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls just before a lead byte, so a sequence is not split: cutting "héllo" to 2
      // stops at index 3 and keeps the three bytes of "hé".
      if (n == static_cast<size_t>(prec)) return s.substr(0, i);
      ++n;
    }
  }
  return s;
}

// Takes the magnitude and the sign separately and fills the buffer from its end: digits, then
// zeros, then the base prefix, then the sign. What is written last therefore stands first.
void fmtInteger(std::string& out, uint64_t u, bool neg, int base, char verb, const Spec& sp, bool upper) {
  // Digits, lowest first.
  char buf[80];
  int i = sizeof(buf);
  int prec = 1;
  bool zeroPadDone = false;
  if (sp.prec >= 0) {
    prec = sp.prec;
    // An explicit precision of 0 prints the value 0 as no digits at all, only spaces up to the
    // width.
    if (prec == 0 && u == 0) {
      Spec s2 = sp;
      s2.zero = false;
      writePadded(out, "", s2);
      return;
    }
  } else if (sp.zero && sp.width > 0 && !sp.minus) {
    // Zero padding becomes a minimum digit count, so the zeros land after the sign: %06d of -42
    // leaves 5 digits after the sign's place and gives -00042.
    prec = sp.width;
    if (neg || sp.plus || sp.space) --prec;
    zeroPadDone = true;
  }
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int nd = 0;
  // The digit count in the condition makes the value 0 yield one digit.
  while (u > 0 || nd == 0) {
    buf[--i] = digits[u % base];
    u /= base;
    ++nd;
    if (u == 0) break;
  }
  // Stops at 72 digits, leaving eight bytes of the buffer for the prefix and sign, which need at
  // most three.
  while (nd < prec && i > 8) {
    buf[--i] = '0';
    ++nd;
  }
  if (sp.sharp) {
    if (base == 16) {
      buf[--i] = verb;  // x or X
      buf[--i] = '0';
    } else if (base == 8 && buf[i] != '0') {
      // Octal gets its leading zero only when precision or padding has not already put one there.
      buf[--i] = '0';
    } else if (base == 2) {
      buf[--i] = 'b';
      buf[--i] = '0';
    }
  }
  if (neg)
    buf[--i] = '-';
  else if (sp.plus)
    buf[--i] = '+';
  else if (sp.space)
    buf[--i] = ' ';
  Spec s2 = sp;
  // Width still missing is filled with spaces: the zeros are already in the digits, or a precision
  // was given and overrides the zero flag.
  if (zeroPadDone || sp.prec >= 0) s2.zero = false;
  writePadded(out, std::string_view(buf + i, sizeof(buf) - i), s2);
}

// Shortest or rounded decimal digits of |v|: digits without leading zeros and
// the position of the decimal point (value = 0.d1d2... * 10^dp).
struct Decimal {
  std::string d;
  int dp = 0;
};

// Uses to_chars in scientific form and takes it apart. 1234.5 becomes "1.2345e+03", so the digits
// are 12345 and dp is 4. That form has one digit before the point, hence the precision of
// sigDigits - 1.
Decimal digitsOf(double v, int sigDigits /* -1: shortest */, bool f32 = false) {
  char buf[64];
  std::to_chars_result r;
  if (sigDigits < 0 && f32)
    r = std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v), std::chars_format::scientific);
  else if (sigDigits < 0)
    r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  else
    r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, sigDigits > 0 ? sigDigits - 1 : 0);
  std::string_view s(buf, r.ptr - buf);
  Decimal dec;
  size_t e = s.find('e');
  for (size_t k = 0; k < e; ++k)
    if (s[k] >= '0' && s[k] <= '9') dec.d += s[k];
  int exp = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  dec.dp = exp + 1;
  while (dec.d.size() > 1 && dec.d.back() == '0') dec.d.pop_back();
  // Zero is represented by no digits and dp 0; the append functions write '0' for digits that are
  // not there.
  if (dec.d == "0") {
    dec.d.clear();
    dec.dp = 0;
  }
  return dec;
}

// Writes d.ddde±xx with at least two exponent digits. Digits 123 with dp 5 and prec 2 give
// 1.23e+04, the exponent being dp - 1. Positions past the stored digits become zeros, which
// restores those digitsOf trimmed.
void appendE(std::string& s, const Decimal& dg, int prec, char e) {
  s += dg.d.empty() ? '0' : dg.d[0];
  if (prec > 0) {
    s += '.';
    for (int i = 1; i <= prec; ++i) s += i < static_cast<int>(dg.d.size()) ? dg.d[i] : '0';
  }
  s += e;
  int exp = dg.d.empty() ? 0 : dg.dp - 1;
  s += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) s += '0';
  s += std::to_string(exp);
}

// dp may be negative or larger than the digit count; positions outside the digits read as zero.
// Digits 125 with dp -1 and prec 4 give 0.0125.
void appendF(std::string& s, const Decimal& dg, int prec) {
  int nd = static_cast<int>(dg.d.size());
  if (dg.dp > 0) {
    for (int i = 0; i < dg.dp; ++i) s += i < nd ? dg.d[i] : '0';
  } else {
    s += '0';
  }
  if (prec > 0) {
    s += '.';
    for (int i = 0; i < prec; ++i) {
      int j = dg.dp + i;
      s += (j >= 0 && j < nd) ? dg.d[j] : '0';
    }
  }
}

void fmtFloat(std::string& out, double v, char verb, const Spec& sp, bool f32) {
  std::string num;
  // Read from the sign bit, not by comparing with zero, so negative zero keeps its minus.
  bool neg = std::signbit(v);
  if (std::isnan(v)) {
    num = sp.plus ? "+NaN" : sp.space ? " NaN" : "NaN";
    Spec s2 = sp;
    // NaN and infinities are words, so the zero flag is dropped and they are padded with spaces.
    s2.zero = false;
    writePadded(out, num, s2);
    return;
  }
  if (std::isinf(v)) {
    num = neg ? "-Inf" : (sp.plus || verb == 'v') ? "+Inf" : sp.space ? " Inf" : "Inf";
    Spec s2 = sp;
    s2.zero = false;
    writePadded(out, num, s2);
    return;
  }
  double a = std::fabs(v);
  char lower = verb;
  if (verb == 'v') lower = 'g';
  bool upper = (verb == 'E' || verb == 'G');
  if (lower == 'E') lower = 'e';
  if (lower == 'G') lower = 'g';
  if (lower == 'F') lower = 'f';
  std::string body;
  if (lower == 'f') {
    char buf[400];
    int prec = sp.prec >= 0 ? sp.prec : 6;
    auto r = std::to_chars(buf, buf + sizeof(buf), a, std::chars_format::fixed, prec);
    body.assign(buf, r.ptr);
  } else if (lower == 'e') {
    int prec = sp.prec >= 0 ? sp.prec : 6;
    // The digit before the point counts too, so prec decimals need prec + 1 significant digits.
    Decimal dg = digitsOf(a, prec + 1);
    appendE(body, dg, prec, upper ? 'E' : 'e');
  } else {  // g
    bool shortest = sp.prec < 0;
    int prec = sp.prec;
    if (prec == 0) prec = 1;
    // With no precision, a float32 takes the shortest digits that identify it as a float: 0.1f
    // prints as 0.1, not as the longer digits of its double value.
    Decimal dg = digitsOf(a, shortest ? -1 : prec, f32);
    int nd = static_cast<int>(dg.d.size());
    // The layout choice below needs a digit and its position, so zero becomes digit 0 with dp 1,
    // which gives exponent 0 and the plain form.
    if (nd == 0) {  // zero
      dg.d.assign(1, '0');
      dg.dp = 1;
      nd = 1;
    }
    if (shortest) prec = nd;
    int eprec = prec;
    if (eprec > nd && nd >= dg.dp) eprec = nd;
    // Without a precision the exponent form starts at 10^6: 100000 has exponent 5 and prints in
    // full, while 1000000 has exponent 6 and prints as 1e+06. At the small end 0.0001 is still
    // plain and 0.00001 is not.
    if (shortest) eprec = 6;
    int exp = dg.dp - 1;
    if (exp < -4 || exp >= eprec) {
      // %g does not pad with trailing zeros, so the precision is cut back to the digits there are.
      if (prec > nd) prec = nd;
      appendE(body, dg, prec - 1, upper ? 'E' : 'e');
    } else {
      if (prec > dg.dp) prec = nd;
      appendF(body, dg, std::max(prec - dg.dp, 0));
    }
  }
  if (sp.sharp && body.find('.') == std::string::npos && lower != 'e') body += '.';
  // Appended piecewise: `"-" + body` trips a false -Wrestrict of GCC 12 at -O3.
  if (neg)
    num += '-';
  else if (sp.plus)
    num += '+';
  else if (sp.space)
    num += ' ';
  num += body;
  // For example %08.2f of -3.14159: the text -3.14 has 5 characters, so three zeros go in after
  // the sign and give -0003.14.
  if (sp.zero && !sp.minus && sp.width > static_cast<int>(num.size())) {
    // Zeros go between the sign and the digits.
    size_t signLen = (neg || sp.plus || sp.space) ? 1 : 0;
    out += num.substr(0, signLen);
    pad(out, sp.width - num.size(), '0');
    out += num.substr(signLen);
    return;
  }
  writePadded(out, num, sp);
}

const char* typeName(const Arg& a) {
  switch (a.kind) {
    case Arg::kInt: return "int";
    case Arg::kUint: return "uint";
    case Arg::kFloat: return "float64";
    case Arg::kFloat32: return "float32";
    case Arg::kBool: return "bool";
    case Arg::kText: return "string";
    case Arg::kError: return "error";
    case Arg::kDuration: return "time.Duration";
    case Arg::kPointer: return "pointer";
    case Arg::kChar: return "uint8";
    case Arg::kCustom: return a.c.type;
  }
  return "?";
}

// Writes a note such as %!d(string=hi). The value is written with 'v', which formatOne accepts for
// each kind, so this cannot call itself again.
void badVerb(std::string& out, const Arg& a, char verb) {
  out += "%!";
  out += verb;
  out += '(';
  out += typeName(a);
  out += '=';
  writeValue(out, a, 'v', false);
  out += ')';
}

// Encodes one code point as one to four UTF-8 bytes, six bits in each byte after the first: 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

void formatOne(std::string& out, const Arg& a, char verb, const Spec& sp) {
  // Handled before the switch on kinds, because %T prints the type name and never looks at the
  // value.
  if (verb == 'T') {
    writePadded(out, typeName(a), sp);
    return;
  }
  switch (a.kind) {
    case Arg::kBool:
      if (verb == 'v' || verb == 't')
        writePadded(out, a.b ? "true" : "false", sp, false);
      else
        badVerb(out, a, verb);
      return;
    case Arg::kInt:
    case Arg::kUint:
    case Arg::kChar:
    case Arg::kDuration: {
      bool neg = false;
      uint64_t u;
      if (a.kind == Arg::kUint) {
        u = a.u;
      } else {
        neg = a.i < 0;
        // Negating after the cast to unsigned also works for the smallest int64, whose magnitude
        // does not fit in an int64.
        u = neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
      }
      if (a.kind == Arg::kDuration && (verb == 'v' || verb == 's')) {
        std::string s = DurationString(a.i);
        writePadded(out, truncRunes(s, sp.prec), sp, false);
        return;
      }
      // A char argument is written as its single raw byte; under the number verbs below it prints
      // as an integer.
      if (a.kind == Arg::kChar && (verb == 'v' || verb == 's' || verb == 'c')) {
        std::string s(1, static_cast<char>(a.i));
        writePadded(out, s, sp, false);
        return;
      }
      switch (verb) {
        case 'v':
        case 'd': fmtInteger(out, u, neg, 10, verb, sp, false); return;
        case 'x': fmtInteger(out, u, neg, 16, verb, sp, false); return;
        case 'X': fmtInteger(out, u, neg, 16, verb, sp, true); return;
        case 'o': fmtInteger(out, u, neg, 8, verb, sp, false); return;
        case 'b': fmtInteger(out, u, neg, 2, verb, sp, false); return;
        case 'c': {
          std::string s;
          appendUtf8(s, static_cast<uint32_t>(u));
          writePadded(out, s, sp, false);
          return;
        }
        case 'q': {
          std::string s;
          appendUtf8(s, static_cast<uint32_t>(u));
          // Quote does the escaping, then its outer double quotes become single ones: 65 gives
          // 'A'.
          std::string q = Quote(s);
          q.front() = '\'';
          q.back() = '\'';
          writePadded(out, q, sp, false);
          return;
        }
        default: badVerb(out, a, verb); return;
      }
    }
    case Arg::kFloat:
    case Arg::kFloat32:
      switch (verb) {
        case 'v':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': fmtFloat(out, a.d, verb, sp, a.kind == Arg::kFloat32); return;
        default: badVerb(out, a, verb); return;
      }
    case Arg::kText: {
      std::string_view s(a.s.p, a.s.n);
      switch (verb) {
        case 'v':
        case 's': writePadded(out, truncRunes(s, sp.prec), sp); return;
        case 'q': writePadded(out, Quote(truncRunes(s, sp.prec)), sp); return;
        case 'x':
        case 'X': {
          std::string h;
          const char* dg = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
          for (unsigned char c : s) {
            h += dg[c >> 4];
            h += dg[c & 15];
          }
          writePadded(out, h, sp);
          return;
        }
        default: badVerb(out, a, verb); return;
      }
    }
    case Arg::kError: {
      std::string s;
      // Tested before the verb, so a nil error prints <nil> even under a verb that errors do not
      // take.
      if (a.err->IsNil()) {
        s = "<nil>";
      } else if (verb == 'v' && sp.plusV) {
        s = a.err->Verbose();
      } else if (verb == 'v' || verb == 's') {
        s = a.err->Text();
      } else if (verb == 'q') {
        s = Quote(a.err->Text());
      } else {
        badVerb(out, a, verb);
        return;
      }
      writePadded(out, s, sp, false);
      return;
    }
    case Arg::kPointer: {
      if (verb != 'v' && verb != 'p' && verb != 's') {
        badVerb(out, a, verb);
        return;
      }
      if (a.ptr == nullptr) {
        writePadded(out, verb == 'p' ? "0x0" : "<nil>", sp, false);
        return;
      }
      // The address is built with a Spec of its own that sets only the 0x prefix; the caller's
      // width then applies to the finished text, padded with spaces.
      Spec s2;
      s2.sharp = true;
      std::string s;
      fmtInteger(s, reinterpret_cast<uintptr_t>(a.ptr), false, 16, 'x', s2, false);
      writePadded(out, s, sp, false);
      return;
    }
    case Arg::kCustom: {
      std::string s;
      a.c.write(s, a.c.obj, verb == 'v' ? 'v' : verb, sp.plusV);
      if (verb == 'q') s = Quote(s);
      writePadded(out, truncRunes(s, sp.prec), sp, false);
      return;
    }
  }
}

}  // namespace

// Writes a value with no width, precision or flags; the error notes and printArgs share this
// default form.
void writeValue(std::string& out, const Arg& a, char verb, bool plus) {
  Spec sp;
  sp.plusV = plus;
  formatOne(out, a, verb, sp);
}

void formatArgs(std::string& out, std::string_view fmt, const Arg* args, size_t n) {
  size_t argi = 0;
  size_t i = 0;
  const size_t end = fmt.size();
  while (i < end) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    Spec sp;
    for (; i < end; ++i) {
      char c = fmt[i];
      if (c == '#')
        sp.sharp = true;
      else if (c == '0')
        sp.zero = !sp.minus;
      else if (c == '+')
        sp.plus = true;
      else if (c == '-') {
        sp.minus = true;
        sp.zero = false;
      } else if (c == ' ')
        sp.space = true;
      else
        break;
    }
    // Reads a run of digits and leaves dst alone when there are none, so "no width" stays -1.
    auto number = [&](int& dst) {
      bool any = false;
      int v = 0;
      while (i < end && fmt[i] >= '0' && fmt[i] <= '9') {
        // The value stops growing once it reaches 1000000, which prevents int overflow, but the
        // remaining digits are still consumed so they are not taken for the verb.
        if (v < 1000000) v = v * 10 + (fmt[i] - '0');
        ++i;
        any = true;
      }
      if (any) dst = v;
      return any;
    };
    number(sp.width);
    if (i < end && fmt[i] == '.') {
      ++i;
      // A point with no digits means precision 0: %.f prints no decimals.
      if (!number(sp.prec)) sp.prec = 0;
    }
    if (i >= end) {
      // The format ended inside a directive. Leaving the loop still reaches the check for unused
      // arguments below.
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one code point; a multi-byte one is copied whole.
    size_t vlen = 1;
    unsigned char vb = static_cast<unsigned char>(fmt[i]);
    if (vb >= 0xF0)
      vlen = 4;
    else if (vb >= 0xE0)
      vlen = 3;
    else if (vb >= 0xC0)
      vlen = 2;
    // A sequence cut off by the end of the format is shortened to what is there.
    if (i + vlen > end) vlen = end - i;
    char verb = fmt[i];
    std::string_view verbText = fmt.substr(i, vlen);
    i += vlen;
    // %% uses up no argument, and flags or a width before the second percent sign have no effect.
    if (verb == '%' && vlen == 1) {
      out += '%';
      continue;
    }
    if (argi >= n) {
      out += "%!";
      out += verbText;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[argi++];
    // No kind has a multi-byte verb, but the argument is used up all the same, so later directives
    // keep their own arguments.
    if (vlen != 1) {
      out += "%!";
      out += verbText;
      out += '(';
      out += typeName(a);
      out += '=';
      writeValue(out, a, 'v', false);
      out += ')';
      continue;
    }
    // Under %+v the plus selects the long form instead of a sign, so the number 5 prints as 5,
    // while %+d prints +5.
    if (verb == 'v' && sp.plus) {
      sp.plusV = true;
      sp.plus = false;
    }
    formatOne(out, a, verb, sp);
  }
  // Arguments left over are listed with their types: "%d" with 1 and "x" gives 1%!(EXTRA
  // string=x).
  if (argi < n) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < n; ++k) {
      if (k > argi) out += ", ";
      out += typeName(args[k]);
      out += '=';
      writeValue(out, args[k], 'v', false);
    }
    out += ')';
  }
}

void printArgs(std::string& out, const Arg* args, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    bool isText = args[k].kind == Arg::kText;
    // A space goes only between two neighbours that are both not text: 1, 2, "a", 3 prints as 1
    // 2a3.
    if (k > 0 && !isText && args[k - 1].kind != Arg::kText) out += ' ';
    writeValue(out, args[k], 'v', false);
  }
}

}  // namespace fmtdetail

// Takes nanoseconds and fills the buffer from the end, smallest unit first. 5400 seconds gives
// 1h30m0s. The longest result, for the smallest int64, has 25 characters and fits in the 32 bytes.
std::string DurationString(int64_t d) {
  char buf[32];
  int w = sizeof(buf);
  bool neg = d < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  // Writes the lowest prec digits as a fraction without its trailing zeros and returns the whole
  // part. With prec 6, 1500000 writes .5 and returns 1, giving 1.5ms; if all the digits are zero,
  // the point is left out too.
  auto fmtFrac = [&](uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto fmtInt = [&](uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // The two UTF-8 bytes of the micro sign, last byte first because the buffer fills backwards.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = fmtFrac(u, prec);
    fmtInt(u);
  } else {
    buf[--w] = 's';
    u = fmtFrac(u, 9);
    fmtInt(u % 60);
    u /= 60;
    // Minutes appear only from 60 seconds on and hours only from 60 minutes on, but once a larger
    // unit is shown the smaller ones stay, even as 0.
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

namespace {

// Tells Quote which code points to copy as they are. Control characters, the no-break space,
// zero-width and direction marks, line separators and private-use values would be invisible or
// unclear in a log, so they are escaped.
bool printable(uint32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t len = stringutil::DecodeRune(s, i, &r);
    // A length of 0 means no code point could be decoded here: this one byte is written as \x and
    // two hex digits, and the index moves by one so the loop goes on.
    if (len == 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (printable(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out += hex[r >> 4];
            out += hex[r & 15];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace toolbelt
