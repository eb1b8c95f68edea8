// A meeting of threads: each that arrives waits until `needed` of them are there at once, which is
// how a test shows that work really runs side by side. The wait is bounded, so work that runs fewer
// at once fails the test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zephrin::test {

class Rendezvous {
 public:
  explicit Rendezvous(int needed) : needed_(needed) {}

  /// Waits until `needed` arrivals have been counted, or gives up after 30 s.
  void arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    all_here_.notify_all();
    if (all_here_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= needed_; })) ++met_;
  }

  /// How many arrivals saw all the others.
  int met() const { return met_.load(); }

 private:
  const int needed_;
  std::mutex mutex_;
  std::condition_variable all_here_;
  int arrived_ = 0;
  std::atomic<int> met_{0};
};

}  // namespace zephrin::test
