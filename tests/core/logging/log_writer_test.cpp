#include "core/logging/log_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zephrin::core {
namespace {

/// An output that stalls inside its first write until released, like a disk that hangs.
class StalledOutput : public LineOutput {
 public:
  void write_line(std::string_view line) override {
    std::unique_lock lock(mutex_);
    lines_.emplace_back(line);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  void wait_until_stalled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  std::vector<std::string> lines_;
};

TEST(LogWriter, AFullQueueDropsNewLinesWithoutWaitingForTheWriter) {
  auto output = std::make_unique<StalledOutput>();
  auto* out = output.get();
  LogWriter writer(std::move(output));
  ASSERT_TRUE(writer.push("first"));
  out->wait_until_stalled();

  // The writer is stuck in a write: every push must still return, and only the queue's room is kept.
  const std::size_t emitted_after = 200'000;
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < emitted_after; ++i) accepted += writer.push(std::to_string(i));
  const std::size_t room = LogWriter::kQueueCapacity - 1;  // the stalled line still counts
  EXPECT_EQ(accepted, room);

  out->release();
  ASSERT_TRUE(writer.stop(std::chrono::minutes(1)));
  const auto lines = out->lines();
  ASSERT_EQ(lines.size(), LogWriter::kQueueCapacity);
  EXPECT_EQ(writer.dropped(), 1 + emitted_after - lines.size());
  // Written in queue order: the first line, then the oldest of the rest.
  EXPECT_EQ(lines[0], "first");
  for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i], std::to_string(i - 1));
}

TEST(LogWriter, StopWritesOutQueuedLinesAndLaterLinesAreLost) {
  auto output = std::make_unique<StalledOutput>();
  auto* out = output.get();
  out->release();
  LogWriter writer(std::move(output));
  for (int i = 0; i < 1000; ++i) writer.push(std::to_string(i));
  ASSERT_TRUE(writer.stop(std::chrono::minutes(1)));
  EXPECT_EQ(out->lines().size(), 1000u);
  EXPECT_FALSE(writer.push("late"));
  EXPECT_EQ(out->lines().size(), 1000u);
}

TEST(LogWriter, AWriterGivenNoLineStopsAtOnceAndTakesNoneAfter) {
  auto output = std::make_unique<StalledOutput>();
  auto* out = output.get();
  LogWriter writer(std::move(output));
  // Its thread starts with the first line; with none, stop has nothing to wait for, even briefly.
  EXPECT_TRUE(writer.stop(std::chrono::milliseconds(0)));
  EXPECT_FALSE(writer.push("late"));
  EXPECT_TRUE(out->lines().empty());
  EXPECT_EQ(writer.dropped(), 1u);
}

TEST(LogWriter, StopGivesUpOnAStuckWriterAfterItsWait) {
  auto output = std::make_unique<StalledOutput>();
  auto* out = output.get();
  LogWriter writer(std::move(output));
  writer.push("stuck");
  out->wait_until_stalled();
  EXPECT_FALSE(writer.stop(std::chrono::milliseconds(20)));
  out->release();  // the abandoned thread still owns the output and can finish with it
}

}  // namespace
}  // namespace zephrin::core
