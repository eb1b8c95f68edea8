#include "core/logging/log_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "core/platform/thread.h"

namespace zephrin::core {

// Shared with the thread, so a thread left running after a timed-out stop still has it.
struct LogWriter::State {
  std::unique_ptr<LineOutput> output;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished_cv;
  std::deque<std::string> queue;
  std::atomic<std::size_t> unwritten{0};  // queued plus taken but not yet written
  std::atomic<std::uint64_t> dropped{0};
  bool closing = false;
  bool finished = false;

  void run() {
    // Signals are for the program's own threads; a write here is never interrupted by one.
    platform::block_signals_in_this_thread();

    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return !queue.empty() || closing; });
      if (queue.empty()) break;
      std::deque<std::string> batch;
      batch.swap(queue);
      lock.unlock();
      for (const auto& line : batch) {
        output->write_line(line);
        unwritten.fetch_sub(1, std::memory_order_release);
      }
      lock.lock();
    }
    finished = true;
    finished_cv.notify_all();
  }
};

LogWriter::LogWriter(std::unique_ptr<LineOutput> output, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->output = std::move(output);
  state_->capacity = capacity;
  // The thread starts with the first line: a run that logs nothing starts none and stops none.
}

LogWriter::~LogWriter() {
  if (thread_.joinable()) stop();
}

bool LogWriter::push(std::string line) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing || state_->unwritten.load(std::memory_order_acquire) >= state_->capacity || !started_locked()) {
      state_->dropped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    state_->queue.push_back(std::move(line));
    state_->unwritten.fetch_add(1, std::memory_order_relaxed);
  }
  state_->wake.notify_one();
  return true;
}

bool LogWriter::stop(std::chrono::milliseconds wait) {
  bool done;
  {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    if (!thread_.joinable()) return true;  // never started, or stopped before: nothing is queued
    state_->wake.notify_one();
    done = state_->finished_cv.wait_for(lock, wait, [&] { return state_->finished; });
  }
  if (thread_.joinable()) {
    if (done) thread_.join();
    else thread_.detach();
  }
  return done;
}

bool LogWriter::started_locked() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([state = state_] { state->run(); });
  } catch (const std::system_error&) {
    return false;  // the line is dropped as if the queue were full; a later one tries again
  }
  return true;
}

std::uint64_t LogWriter::dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

}  // namespace zephrin::core
