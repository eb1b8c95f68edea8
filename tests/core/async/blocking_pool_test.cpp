/*
 * Checks a bounded thread pool by what its jobs leave behind: they meet in a rendezvous or raise
 * an atomic counter, and the test reads either only after `join`, which returns once the queued
 * jobs are done.
 */
#include "core/async/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/rendezvous.h"

namespace zephrin::core::async {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, RunsAsManyJobsAtOnceAsItsBound) {
  for (const int bound : {1, 3, 6}) {
    test::Rendezvous rendezvous(bound);
    {
      BlockingPool pool(bound);
      for (int i = 0; i < bound; ++i) pool.post([&rendezvous] { rendezvous.arrive(); });
      pool.join();
    }
    EXPECT_EQ(rendezvous.met(), bound) << "bound " << bound;
  }
}

TEST(BlockingPool, JoinLetsEveryQueuedJobFinishAndLaterJobsNeverRun) {
  std::atomic<int> ran{0};
  // Fifty sleeping jobs for a bound of two leave many still queued when `join` is called, so a
  // count of 50 shows that it drains the queue.
  BlockingPool pool(2);
  for (int i = 0; i < 50; ++i) {
    pool.post([&ran] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  }
  pool.join();
  EXPECT_EQ(ran.load(), 50);

  pool.post([&ran] { ++ran; });
  pool.join();
  EXPECT_EQ(ran.load(), 50);
}

TEST(BlockingPool, AJobPostedByARunningJobRunsBesideIt) {
  // The poster counts as taken while it waits for the job it posted, also while the pool is joined.
  test::Rendezvous rendezvous(2);
  BlockingPool pool(2);
  pool.post([&] {
    pool.post([&] { rendezvous.arrive(); });
    rendezvous.arrive();
  });
  pool.join();
  EXPECT_EQ(rendezvous.met(), 2);
}

}  // namespace
}  // namespace zephrin::core::async
