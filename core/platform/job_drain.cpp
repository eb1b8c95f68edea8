/*
 * Polls a job's live process count between timer waits, which suspend the calling coroutine
 * instead of blocking its thread.
 */
#include "core/platform/job.h"

#include <chrono>

namespace zephrin::core::platform {

async::awaitable<std::uint32_t> wait_job_drained(const Job& job) {
  namespace asio = async::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int round = 0; round < 50; ++round) {
    auto active = job.active_processes();
    if (!active || *active == 0) co_return 0;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // The fiftieth round ends with a wait, so a fresh count is needed to see what died during it.
  auto active = job.active_processes();
  co_return active ? *active : 0;
}

}  // namespace zephrin::core::platform
