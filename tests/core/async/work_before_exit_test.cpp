#include "core/async/work_before_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace zephrin::core::async {
namespace {

/// Waits for `gate` as it is destroyed, then sets its flag: a value whose end takes a while.
class SlowToEnd {
 public:
  SlowToEnd(std::shared_future<void> gate, std::shared_ptr<std::atomic<bool>> ended)
      : gate_(std::move(gate)), ended_(std::move(ended)) {}
  SlowToEnd(SlowToEnd&&) = default;
  SlowToEnd& operator=(SlowToEnd&&) = delete;
  ~SlowToEnd() {
    if (!ended_) return;
    gate_.wait();
    ended_->store(true);
  }

 private:
  std::shared_future<void> gate_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

TEST(WorkBeforeExit, TheExitWaitsForWorkAndDropsStartedBeforeIt) {
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  auto worked = std::make_shared<std::atomic<int>>(0);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < 3; ++i) {
    spawn_before_exit([gate, worked] {
      gate.wait();
      ++*worked;
    });
  }
  drop_before_exit(SlowToEnd(gate, dropped));
  // The caller went on while the work waits for the gate.
  EXPECT_EQ(worked->load(), 0);
  EXPECT_FALSE(dropped->load());

  std::thread opener([&open] {
    std::this_thread::yield();
    open.set_value();
  });
  finish_work_before_exit();
  EXPECT_EQ(worked->load(), 3);
  EXPECT_TRUE(dropped->load()) << "the value's end had not run when the wait returned";
  opener.join();
  finish_work_before_exit();  // nothing pending: returns at once
}

}  // namespace
}  // namespace zephrin::core::async
