#pragma once
// The turns of the calls that share the request socket: one call at a time,
// in the order the calls arrived (a plain mutex wakes its waiters in no
// particular order), with a bound on how many may wait and on how long each
// waits. Calls that do not count against the bound (the subscription
// client's) wait in the same line.
//
//   CallQueue q(64);
//   std::function<bool()> wanted = [&] { return !clientGone(); };
//   switch (q.Acquire(Clock::now() + 10s, &wanted)) {
//     case CallQueue::Turn::Granted:  ...the call...; q.Release(); break;
//     case CallQueue::Turn::Full:     ...refused at once...
//     case CallQueue::Turn::TimedOut: ...its turn did not come in time...
//     case CallQueue::Turn::Unwanted: ...dropped while it waited...
//   }
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace rpc_reqs {

class CallQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Turn { Granted, Full, TimedOut, Unwanted };

  // maxWaiting: calls that may wait behind the one being served (0: none).
  explicit CallQueue(size_t maxWaiting) : maxWaiting_(maxWaiting) {}
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // Waits for the caller's turn until `deadline`. Granted: the caller holds
  // the turn until it calls Release. Full: maxWaiting calls wait already.
  // When a call finds the queue full, the waiting calls whose `stillWanted`
  // (if given, and kept alive by its caller while it waits) answers false
  // leave it first, with Unwanted: calls nobody waits for do not take the
  // room of one that is wanted. `stillWanted` is then called from the
  // arriving caller's thread, under the queue's lock. A call that is not
  // `counted` is never Full and takes no room among the maxWaiting.
  Turn Acquire(Clock::time_point deadline, const std::function<bool()>* stillWanted = nullptr,
               bool counted = true);
  // Ends the turn; the longest-waiting call gets it.
  void Release();

  // Counted calls waiting now (not counting the one being served).
  size_t Waiting() const;

 private:
  struct Waiter {
    std::condition_variable cv;
    const std::function<bool()>* stillWanted = nullptr;
    bool counted = true;
    bool granted = false;
    bool unwanted = false;
  };

  void dropUnwantedLocked();

  const size_t maxWaiting_;
  mutable std::mutex mu_;
  bool busy_ = false;
  std::deque<Waiter*> waiting_;  // each lives on its caller's stack while it waits
  size_t counted_ = 0;           // of waiting_
};

// Holds a granted turn until the end of the scope.
class CallTurn {
 public:
  explicit CallTurn(CallQueue& q) : q_(q) {}
  ~CallTurn() { q_.Release(); }
  CallTurn(const CallTurn&) = delete;
  CallTurn& operator=(const CallTurn&) = delete;

 private:
  CallQueue& q_;
};

}  // namespace rpc_reqs
