// The crate set's lock as a run waits for it: until the holder lets go, or until the run is cancelled.
#include "core/engine/crate_set_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/async/runtime.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

using namespace std::chrono_literals;

TEST(CrateSetLock, AWaiterGetsTheLockWhenTheHolderLetsGoOrEndsWhenCancelled) {
  test::TempDir dir;
  CrateSet set;
  set.folder = dir.path();
  async::Runtime runtime(2);

  // The outer result tells whether the attempt worked at all, the inner optional whether the lock
  // was obtained. The test needs both before anyone can be made to wait.
  auto held = platform::try_lock_file(dir.path() / kCrateSetLockName);
  ASSERT_TRUE(held && held->has_value());

  async::CancellationToken cancel;
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  // The holder keeps the lock during this whole call, so only the cancel after about 100 ms can
  // end it. A cancelled wait is a success with an empty optional, not an error.
  const auto cancelled = runtime.block_on(lock_crate_set(set, cancel));
  canceller.join();
  ASSERT_TRUE(cancelled) << cancelled.error().text();
  EXPECT_FALSE(cancelled->has_value());

  std::thread releaser([&held] {
    std::this_thread::sleep_for(100ms);
    held->reset();
  });
  const auto start = std::chrono::steady_clock::now();
  auto taken = runtime.block_on(lock_crate_set(set, async::CancellationToken()));
  releaser.join();
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_TRUE(taken->has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // `taken` is still alive here, so a further attempt succeeds but comes back empty. This shows
  // that the waiter really owns the lock file and was not merely told so.
  auto while_taken = platform::try_lock_file(dir.path() / kCrateSetLockName);
  ASSERT_TRUE(while_taken);
  EXPECT_FALSE(while_taken->has_value());
}

TEST(CrateSetLock, ASetFolderThatCannotHoldTheLockIsAnError) {
  test::TempDir dir;
  CrateSet set;
  // This folder is never created, so no lock file can be made in it. That must end the call with
  // an error, as nobody holds a lock worth waiting for.
  set.folder = dir / "missing";
  async::Runtime runtime(1);
  const auto failed = runtime.block_on(lock_crate_set(set, async::CancellationToken()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text().rfind("cannot lock the crate set: ", 0), 0u) << failed.error().text();
}

}  // namespace
}  // namespace zephrin::core
