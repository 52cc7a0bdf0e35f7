#pragma once
// The controller's framing: every message on both sockets is a 4-byte header,
// the 32-bit hash (an RPC table row, or a topic) little-endian, then the
// proto2 payload.
//   std::string f = pbcodec::EncodeFrame(0x4FA5, payload);   // "\xA5\x4F\x00\x00" + payload
//   uint32_t hash; std::string_view body;
//   if (!pbcodec::DecodeFrame(f, &hash, &body)) ...           // shorter than the header
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pbcodec {

inline constexpr size_t kFrameHeaderSize = 4;

// Appends the header for hash to out.
inline void AppendFrameHeader(std::string* out, uint32_t hash) {
  for (size_t i = 0; i < kFrameHeaderSize; ++i) out->push_back(static_cast<char>((hash >> (8 * i)) & 0xFF));
}

// The whole frame: header, then payload.
inline std::string EncodeFrame(uint32_t hash, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  AppendFrameHeader(&out, hash);
  out.append(payload);
  return out;
}

// Splits a frame into its hash and its payload (a view into frame). False,
// with nothing set, when the frame is shorter than the header.
inline bool DecodeFrame(std::string_view frame, uint32_t* hash, std::string_view* payload) {
  if (frame.size() < kFrameHeaderSize) return false;
  uint32_t h = 0;
  for (size_t i = 0; i < kFrameHeaderSize; ++i) {
    h |= static_cast<uint32_t>(static_cast<unsigned char>(frame[i])) << (8 * i);
  }
  *hash = h;
  *payload = frame.substr(kFrameHeaderSize);
  return true;
}

}  // namespace pbcodec
