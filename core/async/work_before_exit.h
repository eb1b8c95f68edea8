// Work that nobody waits for but the program's exit: a copy that would be lost were the process to
// end first, a job whose holder is still ending, a folder still to be removed. It runs on the
// blocking pool; the exit path waits until all of it has ended.
#pragma once

#include <optional>
#include <utility>

#include "core/async/runtime.h"

namespace zephrin::core::async {
namespace detail {

/// Counts one piece of work as pending from its making until it is dropped, however it ended.
class PendingWork {
 public:
  PendingWork();
  PendingWork(PendingWork&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;
  PendingWork& operator=(PendingWork&&) = delete;
  ~PendingWork();

 private:
  bool active_ = true;
};

}  // namespace detail

/// Starts `work` on the blocking pool; `finish_work_before_exit` returns only once it has ended.
template <class F>
void spawn_before_exit(F work) {
  spawn_blocking([pending = detail::PendingWork(), work = std::optional<F>(std::move(work))]() mutable {
    (*work)();
    work.reset();  // what it owned is gone before it stops counting
  });
}

/// Drops `value` on the blocking pool, for a value whose end takes a while.
template <class T>
void drop_before_exit(T value) {
  spawn_before_exit([value = std::optional<T>(std::move(value))]() mutable { value.reset(); });
}

/// Waits until everything started by `spawn_before_exit` has ended. For a program's exit path; never
/// from the blocking pool, whose threads the work needs.
void finish_work_before_exit();

}  // namespace zephrin::core::async
