// The pool that blocking work runs on: an Asio thread pool whose threads are started as the work
// needs them rather than all at once.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/async/asio.h"

namespace zephrin::core::async {

/// Runs each posted job on a thread of its own while fewer than `max_threads` jobs are queued or
/// running; a thread is started when a job arrives and every started one is taken, and stays. A
/// short-lived program that hands the pool two or three jobs starts two or three threads, not the
/// whole pool (each start costs the starting thread a clone and the new thread its first pages).
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  /// Stops the pool: jobs not yet started never run.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F>
  void post(F job) {
    job_posted();
    asio::post(pool_, [this, job = std::move(job)]() mutable {
      JobEnd end{this};
      job();
    });
  }

  /// Starts threads until `count` run (within the bound), for work about to come: the starts then
  /// cost the caller, not the job that needs a thread.
  void start_threads(std::size_t count);

  /// Lets the work run out (jobs posted meanwhile by running jobs included), then ends the threads;
  /// a job posted after that never runs.
  void join();

 private:
  /// Counts a job out however it ends.
  struct JobEnd {
    BlockingPool* pool;
    ~JobEnd() { pool->job_done(); }
  };

  void job_posted();
  void job_done();

  asio::thread_pool pool_{0};  // its threads are ours, attached as they start
  const std::size_t max_threads_;
  std::mutex mutex_;
  std::size_t pending_ = 0;  // jobs queued or running
  bool joining_ = false;
  bool joined_ = false;              // no thread starts any more
  std::deque<std::thread> threads_;  // a deque: a thread being joined stays where it is as others start
};

}  // namespace zephrin::core::async
