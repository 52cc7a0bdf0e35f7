#include "selvane/rpc_reqs/call_queue.h"

#include <algorithm>

namespace rpc_reqs {

CallQueue::Turn CallQueue::Acquire(Clock::time_point deadline, const std::function<bool()>* stillWanted) {
  std::unique_lock lk(mu_);
  if (!busy_ && waiting_.empty()) {
    busy_ = true;
    return Turn::Granted;
  }
  if (waiting_.size() >= maxWaiting_) dropUnwantedLocked();
  if (waiting_.size() >= maxWaiting_) return Turn::Full;
  Waiter me;
  me.stillWanted = stillWanted;
  waiting_.push_back(&me);
  while (!me.granted && !me.unwanted) {
    if (me.cv.wait_until(lk, deadline) == std::cv_status::timeout && !me.granted && !me.unwanted) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
      return Turn::TimedOut;
    }
  }
  return me.granted ? Turn::Granted : Turn::Unwanted;
}

void CallQueue::dropUnwantedLocked() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Waiter* w = *it;
    if (w->stillWanted && *w->stillWanted && !(*w->stillWanted)()) {
      w->unwanted = true;
      w->cv.notify_one();
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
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
