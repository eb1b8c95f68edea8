#include "core/async/work_before_exit.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zephrin::core::async {
namespace {

struct Pending {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t count = 0;
};

/// Never destroyed: work may end while static objects are torn down.
Pending& pending() {
  static auto* state = new Pending;
  return *state;
}

}  // namespace

namespace detail {

PendingWork::PendingWork() {
  std::lock_guard lock(pending().mutex);
  ++pending().count;
}

PendingWork::~PendingWork() {
  if (!active_) return;
  Pending& state = pending();
  std::lock_guard lock(state.mutex);
  if (--state.count == 0) state.idle.notify_all();
}

}  // namespace detail

void finish_work_before_exit() {
  Pending& state = pending();
  std::unique_lock lock(state.mutex);
  state.idle.wait(lock, [&] { return state.count == 0; });
}

}  // namespace zephrin::core::async
