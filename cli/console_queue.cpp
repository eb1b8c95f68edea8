#include "cli/console_queue.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/console.h"
#include "core/platform/thread.h"

namespace zephrin::cli {

struct ConsoleQueue::State {
  std::FILE* stream = nullptr;
  std::function<void()> on_closed;
  mutable std::mutex mutex;
  std::condition_variable work;
  mutable std::condition_variable written;
  std::deque<std::string> texts;
  std::size_t queued_bytes = 0;  // of `texts` and the text being written
  bool writing = false;
  bool closed = false;
  bool stopping = false;

  void run() {
    // A signal must not cut a console write short; the runtime's threads take them.
    core::platform::block_signals_in_this_thread();
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return !texts.empty() || stopping; });
      if (texts.empty()) return;
      std::string text = std::move(texts.front());
      texts.pop_front();
      writing = true;
      lock.unlock();
      auto result = write_console(stream, text);
      const bool gone = !result && result.error().os_code == EPIPE;
      lock.lock();
      writing = false;
      queued_bytes -= text.size();
      if (gone && !closed) {
        closed = true;
        texts.clear();
        queued_bytes = 0;
        lock.unlock();
        if (on_closed) on_closed();
        lock.lock();
      }
      if (texts.empty()) written.notify_all();
    }
  }
};

ConsoleQueue::ConsoleQueue(std::FILE* stream, std::function<void()> on_closed) : state_(std::make_shared<State>()) {
  state_->stream = stream;
  state_->on_closed = std::move(on_closed);
  // The thread owns the state: it may still be in a write when this object goes.
  std::thread([state = state_] { state->run(); }).detach();
}

ConsoleQueue::~ConsoleQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_one();
}

void ConsoleQueue::push(std::string text) {
  if (text.empty()) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->queued_bytes += text.size();
    state_->texts.push_back(std::move(text));
  }
  state_->work.notify_one();
}

bool ConsoleQueue::has_room() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed || state_->queued_bytes < kConsoleQueueBound;
}

void ConsoleQueue::wait_written() const {
  std::unique_lock lock(state_->mutex);
  state_->written.wait(lock, [&] { return state_->texts.empty() && !state_->writing; });
}

}  // namespace zephrin::cli
