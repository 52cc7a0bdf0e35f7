#pragma once
// Bytes of one incoming request body or WebSocket message, kept in pieces
// while they arrive: what is held never runs ahead of what came by more than
// one piece (a doubling buffer may hold twice what came, and a reserve made
// from a declared length holds what never comes). The whole is made one
// string once it has all arrived.
//
//   PieceBuffer b;
//   if (b.Room().size() == 0) { ...take NextPieceSize() more from a budget...; b.AddPiece(); }
//   size_t n = read(b.Room()); b.Commit(n);
//   std::string whole = b.Take();
#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace selvane::web_service {

class PieceBuffer {
 public:
  // Pieces start small, for the many short messages, and grow to kMaxPiece.
  static constexpr size_t kFirstPiece = 4 << 10;
  static constexpr size_t kMaxPiece = 64 << 10;

  // Bytes stored, and bytes held for them.
  size_t Size() const { return size_; }
  size_t Held() const { return held_; }

  // The size of the piece AddPiece would add.
  size_t NextPieceSize() const { return std::clamp(held_, kFirstPiece, kMaxPiece); }
  // Adds an empty piece (throws std::bad_alloc when there is no memory).
  void AddPiece() {
    size_t n = NextPieceSize();
    pieces_.push_back({std::unique_ptr<char[]>(new char[n]), n, 0});  // not zeroed: written before read
    held_ += n;
  }
  // The free room of the last piece (empty when there is none).
  boost::asio::mutable_buffer Room() {
    if (pieces_.empty()) return {};
    Piece& p = pieces_.back();
    return {p.data.get() + p.used, p.size - p.used};
  }
  // n bytes were written at the start of Room().
  void Commit(size_t n) {
    pieces_.back().used += n;
    size_ += n;
  }
  void Append(const char* data, size_t n) {
    while (n > 0) {
      if (Room().size() == 0) AddPiece();
      auto room = Room();
      size_t k = std::min(n, room.size());
      std::memcpy(room.data(), data, k);
      Commit(k);
      data += k;
      n -= k;
    }
  }
  // The bytes as one string; the buffer is empty after. Each piece is let go
  // as soon as it is copied.
  std::string Take() {
    std::string out;
    out.reserve(size_);
    for (Piece& p : pieces_) {
      out.append(p.data.get(), p.used);
      p.data.reset();
    }
    Clear();
    return out;
  }
  void Clear() {
    pieces_.clear();
    size_ = held_ = 0;
  }

 private:
  struct Piece {
    std::unique_ptr<char[]> data;
    size_t size;
    size_t used;
  };
  std::vector<Piece> pieces_;
  size_t size_ = 0, held_ = 0;
};

}  // namespace selvane::web_service
