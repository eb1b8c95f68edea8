#include "core/async/blocking_pool.h"

namespace zephrin::core::async {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads < 1 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  pool_.stop();
  {
    std::lock_guard lock(mutex_);
    joined_ = true;
  }
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void BlockingPool::job_posted() {
  std::lock_guard lock(mutex_);
  // A thread that cannot be started throws before the job is counted or queued.
  if (!joined_ && pending_ >= threads_.size() && threads_.size() < max_threads_)
    threads_.emplace_back([this] { pool_.attach(); });
  ++pending_;
}

void BlockingPool::start_threads(std::size_t count) {
  std::lock_guard lock(mutex_);
  while (!joined_ && threads_.size() < count && threads_.size() < max_threads_)
    threads_.emplace_back([this] { pool_.attach(); });
}

void BlockingPool::job_done() {
  std::lock_guard lock(mutex_);
  --pending_;
}

void BlockingPool::join() {
  {
    std::lock_guard lock(mutex_);
    if (joining_) return;
    joining_ = true;
  }
  // The pool stops once its work has run out, and its threads leave it; a job that posts another
  // meanwhile may still start a thread, which is joined here too.
  pool_.wait();
  for (std::size_t joined = 0;; ++joined) {
    std::thread* next = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (joined == threads_.size()) {
        joined_ = true;
        return;
      }
      next = &threads_[joined];
    }
    next->join();
  }
}

}  // namespace zephrin::core::async
