#pragma once
// Threads for the work that may block (handlers waiting on the controller,
// clean-ups after a WebSocket client), so that the I/O threads never do.
// Threads are made on demand up to a cap and end after a while without work;
// the pool joins every thread it made.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace selvane::web_service {

class WorkerPool {
 public:
  WorkerPool(size_t maxThreads, std::chrono::milliseconds idleExit);
  // Stop, then the pool goes.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. False when it cannot run: the pool is stopping, or no
  // thread exists and none can be made (the caller refuses the work).
  bool Post(std::function<void()> task);

  size_t Threads() const;
  // Tasks waiting for a thread.
  size_t Queued() const;

  // Runs what is queued, then joins every thread; later Posts are refused.
  void Stop();

 private:
  // An idle thread's own wake-up: the pool wakes the thread that went idle
  // last, whose stack and caches are still warm, and lets the others run
  // out their idle time.
  struct Waiter {
    std::condition_variable cv;
    bool woken = false;
  };

  void run();
  void joinFinished();

  const size_t max_;
  const std::chrono::milliseconds idleExit_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Waiter>> idleStack_;  // the last to go idle on top
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // ended threads, joined by the next Post or the destructor
  size_t live_ = 0, idle_ = 0;
  bool stopping_ = false;
};

}  // namespace selvane::web_service
