/*
 * Polls a file lock from a coroutine, suspending between tries so that the executor's thread is
 * free for other work.
 */
#include <chrono>

#include "core/platform/file_lock.h"

namespace zephrin::core::platform {

async::awaitable<Result<std::optional<FileLock>>> wait_for_file_lock(std::filesystem::path path,
                                                                     async::CancellationToken cancel) {
  namespace asio = async::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (cancel.is_cancelled()) co_return std::optional<FileLock>();
    auto lock = try_lock_file(path);
    // An error or a lock taken ends the wait; only an empty optional leads to the timer.
    if (!lock || *lock) co_return std::move(lock);
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace zephrin::core::platform
