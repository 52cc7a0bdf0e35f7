#pragma once
// The rule a request body, or a WebSocket message once it has started, must
// keep while it arrives: within every window from its start (and from each
// point where it met the rule), at least minRate bytes per second of the
// window must come. A client that stalls, or trickles a byte now and then,
// misses the window and loses the connection; one on a slow but steady link
// keeps moving the window on.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace selvane::web_service {

class ProgressWindow {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressWindow(std::chrono::milliseconds window, uint64_t minRate)
      : window_(std::max(window, std::chrono::milliseconds(1))),
        quota_(std::max<uint64_t>(1, minRate * static_cast<uint64_t>(window_.count()) / 1000)) {}

  // The transfer starts now with `total` bytes in.
  void Start(uint64_t total, Clock::time_point now = Clock::now()) {
    since_ = now;
    base_ = total;
  }
  // `total` bytes are in by now: once a window's share has come, the next
  // window starts.
  void Progress(uint64_t total, Clock::time_point now = Clock::now()) {
    if (total >= base_ + quota_) Start(total, now);
  }
  // When the window in force ends.
  Clock::time_point Deadline() const { return since_ + window_; }
  uint64_t Quota() const { return quota_; }
  std::chrono::milliseconds Window() const { return window_; }

 private:
  std::chrono::milliseconds window_;
  uint64_t quota_;
  Clock::time_point since_{};
  uint64_t base_ = 0;
};

}  // namespace selvane::web_service
