#include "fixed_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mathcore {

namespace {

constexpr double kScale = 1e6;               // six decimals
constexpr double kExactLimit = 9007199254.0;  // |x| * 1e6 below 2^53: integers are exact

// x * 1e6 rounded to the nearest integer, ties to even, as printf rounds the
// exact decimal value. p = fl(x * 1e6) is off by at most half a unit in its
// last place; the exact remainder (Dekker's product: 1e6 needs 14 bits, so
// the halves of x times it are exact) settles the only doubtful case, a p
// that lies exactly halfway between two integers.
double scaledRounded(double x) {
    const double p = x * kScale;
    // Nearest integer, ties to even: adding and taking away 2^52 leaves no
    // fraction bits. From 2^52 on p holds no fraction bits anyway.
    const double magnitude = std::fabs(p);
    double n = magnitude < 0x1p52 ? (magnitude + 0x1p52) - 0x1p52 : magnitude;
    if (p < 0) n = -n;
    const double f = p - n;
    if (f == 0.5 || f == -0.5) {  // rarely: only then is the remainder needed
        const double split = 134217729.0 * x;  // 2^27 + 1
        const double high = split - (split - x);
        const double low = x - high;
        const double remainder = (high * kScale - p) + low * kScale;
        if (f == 0.5 && remainder > 0) n += 1;
        if (f == -0.5 && remainder < 0) n -= 1;
    }
    return n;
}

}  // namespace

char* fixedText(char* p, char* end, double x) {
    if (std::isnan(x) || std::isinf(x)) {
        const char* word = std::isnan(x) ? (std::signbit(x) ? "-nan" : "nan") : (x < 0 ? "-inf" : "inf");
        const size_t n = std::strlen(word);
        std::memcpy(p, word, n);
        return p + n;
    }
    if (!(std::fabs(x) < kExactLimit)) return std::to_chars(p, end, x, std::chars_format::fixed, 6).ptr;
    // The sign of joint values is random: no branch on it. "-0.000000"
    // too, as printf writes it. Rounding is symmetric about zero, so the
    // magnitude is rounded.
    *p = '-';
    p += std::signbit(x);
    const auto n = static_cast<std::uint64_t>(scaledRounded(std::fabs(x)));
    const std::uint64_t whole = n / 1000000;
    if (whole < 10) {  // joint values: one digit
        *p++ = static_cast<char>('0' + whole);
    } else {
        p = std::to_chars(p, end, whole).ptr;
    }
    *p++ = '.';
    // The six decimals, two at a time.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // fraction * 2^32 / 10^4, the factor rounded up (exact enough below
    // 10^6, checked for all of them): the first pair in the upper half, the
    // rest a binary fraction whose next pair a product by 100 brings up.
    std::uint64_t digits = (n % 1000000) * std::uint64_t{429497};
    for (int i = 0; i < 6; i += 2) {
        std::memcpy(p + i, kPairs + 2 * (digits >> 32), 2);
        digits = (digits & 0xffffffff) * 100;
    }
    return p + 6;
}

}  // namespace mathcore
