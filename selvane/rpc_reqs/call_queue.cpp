/*
 * Hands a single turn from call to call in arrival order. Acquire takes a free turn or queues a
 * Waiter from its own stack, and Release passes the turn to the front one. mu_ guards all of this
 * state, and busy_ stays true across a hand-over.
 */
#include "selvane/rpc_reqs/call_queue.h"

#include <algorithm>

namespace rpc_reqs {

CallQueue::Turn CallQueue::Acquire(Clock::time_point deadline, const std::function<bool()>* stillWanted,
                                   bool counted) {
  std::unique_lock lk(mu_);
  if (!busy_ && waiting_.empty()) {
    busy_ = true;
    return Turn::Granted;
  }
  if (counted && counted_ >= maxWaiting_) dropUnwantedLocked();
  if (counted && counted_ >= maxWaiting_) return Turn::Full;
  Waiter me;
  me.stillWanted = stillWanted;
  me.counted = counted;
  waiting_.push_back(&me);
  counted_ += counted;
  while (!me.granted && !me.unwanted) {
    // Release or dropUnwantedLocked may set a flag and unlink `me` just as the deadline passes.
    // The flags therefore outrank the time-out: erasing here would then look for an entry already
    // gone.
    if (me.cv.wait_until(lk, deadline) == std::cv_status::timeout && !me.granted && !me.unwanted) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
      counted_ -= counted;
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
      counted_ -= w->counted;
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
  counted_ -= next->counted;
  next->granted = true;
  next->cv.notify_one();
}

size_t CallQueue::Waiting() const {
  std::lock_guard lk(mu_);
  return counted_;
}

}  // namespace rpc_reqs
