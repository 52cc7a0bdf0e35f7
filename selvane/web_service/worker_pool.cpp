#include "selvane/web_service/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace selvane::web_service {

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds idleExit)
    : max_(std::max<size_t>(1, maxThreads)), idleExit_(idleExit) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (auto& w : idleStack_) w->cv.notify_one();
    ts = std::move(threads_);
  }
  for (auto& t : ts) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the last owner let go on a worker: it ends right after
    } else {
      t.join();
    }
  }
}

size_t WorkerPool::Queued() const {
  std::lock_guard lk(mu_);
  return tasks_.size();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lk(mu_);
  return live_;
}

void WorkerPool::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mu_);
    for (auto id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        done.push_back(std::move(*it));
        threads_.erase(it);
      }
    }
    finished_.clear();
  }
  for (auto& t : done) t.join();
}

bool WorkerPool::Post(std::function<void()> task) {
  joinFinished();
  std::shared_ptr<Waiter> wake;
  {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && live_ < max_) {
      try {
        threads_.emplace_back([this] { run(); });
        ++live_;
      } catch (const std::system_error&) {
        // No thread to be had (descriptor, memory or pid limits): the work
        // waits for a busy thread, or is refused when there is none.
        if (live_ == 0) {
          tasks_.pop_back();
          return false;
        }
      }
    }
    if (!idleStack_.empty()) {
      wake = std::move(idleStack_.back());
      idleStack_.pop_back();
      wake->woken = true;
    }
  }
  // Woken after the lock is let go: a thread woken while it is held would
  // only wait again for the lock, a second wake for every task.
  if (wake) wake->cv.notify_one();
  return true;
}

void WorkerPool::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      try {
        task();
      } catch (...) {
        // Handlers catch their own; nothing may end the process from here.
      }
      task = nullptr;  // what it holds goes before the next wait
      lk.lock();
      continue;
    }
    if (stopping_) break;
    auto me = std::make_shared<Waiter>();
    idleStack_.push_back(me);
    ++idle_;
    bool woke = me->cv.wait_for(lk, idleExit_, [&] { return stopping_ || me->woken; });
    --idle_;
    if (!me->woken) std::erase(idleStack_, me);
    if (!woke) break;
  }
  --live_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace selvane::web_service
