// The thread that job holders are started from. PR_SET_PDEATHSIG is tied to the thread that started
// the holder, so starting it from a thread that ends before the job would make the holder end the job
// early; this one lives as long as the process.
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/platform/process_linux.h"

namespace zephrin::core::platform::detail {
namespace {

/// A task someone waits for (`done` set), or one posted and owned here.
struct Request {
  const std::function<void()>* task = nullptr;
  std::promise<void>* done = nullptr;
  std::function<void()> posted;
};

/// Never destroyed: Jobs may still start or end while static objects are torn down.
class ForkThread {
 public:
  static ForkThread* create() {
    auto* self = new ForkThread;
    // The new thread inherits a full mask: no handler of ours ever runs on it.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread thread([self] { self->loop(); });
      self->id_ = thread.get_id();
      thread.detach();
    } catch (...) {
      delete self;
      self = nullptr;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return self;
  }

  void run(const std::function<void()>& task) {
    if (std::this_thread::get_id() == id_) {
      task();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({.task = &task, .done = &done, .posted = {}});
    }
    wake_.notify_one();
    finished.wait();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({.task = nullptr, .done = nullptr, .posted = std::move(task)});
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      Request request;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        request = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        if (request.task) (*request.task)();
        else request.posted();
      } catch (...) {
        // The caller's result keeps its default (an error).
      }
      if (request.done) request.done->set_value();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  std::thread::id id_;
};

ForkThread* fork_thread() {
  static ForkThread* thread = ForkThread::create();
  return thread;
}

}  // namespace

Result<void> run_on_fork_thread(const std::function<void()>& task) {
  ForkThread* thread = fork_thread();
  if (!thread) return fail("cannot start the thread that starts jobs");
  thread->run(task);
  return {};
}

bool post_to_fork_thread(std::function<void()> task) {
  ForkThread* thread = fork_thread();
  if (!thread) return false;
  thread->post(std::move(task));
  return true;
}

}  // namespace zephrin::core::platform::detail
