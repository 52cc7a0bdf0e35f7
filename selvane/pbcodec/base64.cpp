/*
 * Turns bytes into Base64 text and back through two lookup tables, the second built from the first
 * at compile time so they cannot disagree. Encoding writes straight into room made at the end of
 * the caller's string; decoding collects into a local string and hands it over only after the
 * whole text has passed.
 */
#include "selvane/pbcodec/base64.h"

#include <array>
#include <cstdint>

namespace pbcodec {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a byte outside both alphabets, so one lookup both checks and converts a character.
constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  t['-'] = 62;
  t['_'] = 63;
  return t;
}
constexpr std::array<int8_t, 256> kReverse = MakeReverse();

}  // namespace

void AppendBase64(std::string* out, std::string_view data) {
  const size_t start = out->size();
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding
  // included.
  out->resize(start + (data.size() + 2) / 3 * 4);
  char* p = out->data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = '=';
  }
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  AppendBase64(&out, data);
  return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
  size_t n = text.size();
  if (n % 4 == 0 && n >= 2) {
    if (text[n - 1] == '=') --n;
    if (text[n - 1] == '=') --n;
  }
  // A lone last character carries 6 bits, too few for a byte.
  if (n % 4 == 1) return false;
  std::string result;
  result.reserve(n / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    const int8_t v = kReverse[static_cast<unsigned char>(text[i])];
    if (v < 0) return false;
    // Bits already written may shift out at the top, since at most 12 low bits matter: two
    // characters give 12, one byte leaves and 4 remain.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      result.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, or the text is not what an encoder writes.
  if ((acc & ((1u << bits) - 1)) != 0) return false;
  *out = std::move(result);
  return true;
}

}  // namespace pbcodec
