// The job holders started ahead of their jobs: at most one ready at a time, started and taken on the
// thread that starts jobs, so a start queued there is ready before any job start queued after it.
#include <algorithm>
#include <mutex>
#include <optional>

#include "core/platform/holder_start_linux.h"
#include "core/platform/job.h"
#include "core/platform/process_linux.h"

namespace zephrin::core::platform {
namespace detail {
namespace {

struct Ahead {
  std::mutex mutex;
  int guards = 0;         // JobHoldersAhead alive
  int starts_left = 0;    // job starts still to find a holder ready
  bool starting = false;  // a start is queued on the thread that starts jobs
  std::optional<StartedHolder> ready;
};

/// Never destroyed: jobs may start while static objects are torn down.
Ahead& ahead() {
  static auto* state = new Ahead;
  return *state;
}

void start_one_ahead();

/// With the lock held: queues a start while more job starts are to come and none is ready or coming.
void want_one_locked(Ahead& state) {
  if (state.guards == 0 || state.starts_left <= 0 || state.ready || state.starting) return;
  state.starting = true;
  if (!post_to_fork_thread(start_one_ahead)) state.starting = false;
}

void start_one_ahead() {
  auto started = start_holder_ahead();
  Ahead& state = ahead();
  std::unique_lock lock(state.mutex);
  state.starting = false;
  if (!started) return;  // each job then starts a holder of its own
  if (state.guards > 0 && state.starts_left > 0 && !state.ready) {
    state.ready = std::move(*started);
    return;
  }
  lock.unlock();
  discard_holder(std::move(*started));
}

}  // namespace

std::optional<StartedHolder> take_holder_ahead() {
  Ahead& state = ahead();
  std::lock_guard lock(state.mutex);
  if (!state.ready) return std::nullopt;
  std::optional<StartedHolder> taken = std::move(state.ready);
  state.ready.reset();
  --state.starts_left;
  want_one_locked(state);
  return taken;
}

}  // namespace detail

JobHoldersAhead::JobHoldersAhead(int starts) {
  detail::Ahead& state = detail::ahead();
  std::lock_guard lock(state.mutex);
  ++state.guards;
  state.starts_left = std::max(state.starts_left, starts);
  detail::want_one_locked(state);
}

JobHoldersAhead::~JobHoldersAhead() {
  detail::Ahead& state = detail::ahead();
  std::optional<detail::StartedHolder> unused;
  {
    std::lock_guard lock(state.mutex);
    if (--state.guards > 0) return;
    state.starts_left = 0;
    unused = std::move(state.ready);
    state.ready.reset();
  }
  // Killed, it is gone at once: it holds nothing.
  if (unused) detail::discard_holder(std::move(*unused));
}

}  // namespace zephrin::core::platform
