#include "core/engine/crate_set_lock.h"

#include <chrono>

namespace zephrin::core {

async::awaitable<Result<std::optional<platform::FileLock>>> lock_crate_set(const CrateSet& set,
                                                                          const async::CancellationToken& cancel) {
  namespace asio = async::asio;
  const std::filesystem::path path = set.folder / kCrateSetLockName;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (cancel.is_cancelled()) co_return std::optional<platform::FileLock>();
    auto lock = platform::try_lock_file(path);
    if (!lock) co_return std::unexpected(lock.error().context("cannot lock the crate set"));
    if (*lock) co_return std::move(*lock);
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace zephrin::core
