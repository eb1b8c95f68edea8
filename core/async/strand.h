// Running a task on a strand of its own. The awaitable operators (`||`, `&&`) start both sides on the
// current executor; on the multi-thread runtime the sides would then complete, and cancel each
// other, on two threads at once, which Asio's cancellation slots do not allow. A task that uses the
// operators runs through `on_own_strand`.
#pragma once

#include <utility>

#include "core/async/asio.h"

namespace zephrin::core::async {

/// Runs `task` on a new strand of the current executor and gives back its result (or exception).
template <class T>
awaitable<T> on_own_strand(awaitable<T> task) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, std::move(task), use_awaitable);
}

}  // namespace zephrin::core::async
