#pragma once
// A count of bytes held at once by many connections together, against a cap:
// each connection reserves before it holds more and releases what it held.
#include <atomic>
#include <cstdint>

namespace selvane::web_service {

class ByteBudget {
 public:
  explicit ByteBudget(uint64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes n more bytes; false (and nothing taken) when the cap would be passed.
  bool Reserve(uint64_t n) {
    uint64_t cur = used_.load();
    do {
      if (n > limit_ || cur > limit_ - n) return false;
    } while (!used_.compare_exchange_weak(cur, cur + n));
    return true;
  }
  void Release(uint64_t n) {
    if (n > 0) used_ -= n;
  }
  uint64_t InUse() const { return used_.load(); }
  uint64_t Limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

}  // namespace selvane::web_service
