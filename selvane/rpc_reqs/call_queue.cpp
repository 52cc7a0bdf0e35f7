#include "selvane/rpc_reqs/call_queue.h"

#include <algorithm>

namespace rpc_reqs {

CallQueue::Turn CallQueue::Acquire(Clock::time_point deadline) {
  std::unique_lock lk(mu_);
  if (!busy_ && waiting_.empty()) {
    busy_ = true;
    return Turn::Granted;
  }
  if (waiting_.size() >= maxWaiting_) return Turn::Full;
  Waiter me;
  waiting_.push_back(&me);
  while (!me.granted) {
    if (me.cv.wait_until(lk, deadline) == std::cv_status::timeout && !me.granted) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
      return Turn::TimedOut;
    }
  }
  return Turn::Granted;
}

void CallQueue::Release() {
  std::lock_guard lk(mu_);
  if (waiting_.empty()) {
    busy_ = false;
    return;
  }
  // The turn passes straight to the next call: nobody arriving meanwhile
  // can take it first.
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->granted = true;
  next->cv.notify_one();
}

size_t CallQueue::Waiting() const {
  std::lock_guard lk(mu_);
  return waiting_.size();
}

}  // namespace rpc_reqs
