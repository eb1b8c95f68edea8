#include "core/engine/crate_set_lock.h"

namespace zephrin::core {

async::awaitable<Result<std::optional<platform::FileLock>>> lock_crate_set(const CrateSet& set,
                                                                           const async::CancellationToken& cancel) {
  auto lock = co_await platform::wait_for_file_lock(set.folder / kCrateSetLockName, cancel);
  if (!lock) co_return std::unexpected(lock.error().context("cannot lock the crate set"));
  co_return std::move(lock);
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
async::awaitable<Result<std::optional<BinBuildLocks>>> lock_bin_build(Engine& engine, const CrateSet& set,
                                                                      const async::CancellationToken& cancel) {
  std::optional<async::AsyncMutex::Guard> build = co_await engine.lock_build(cancel);
  if (!build) co_return std::nullopt;
  // Another process may build this bin of the set too: it waits until we have a program of our own.
  Result<std::optional<platform::FileLock>> set_lock = co_await lock_crate_set(set, cancel);
  if (!set_lock) co_return std::unexpected(std::move(set_lock.error()));
  if (!*set_lock) co_return std::nullopt;
  co_return BinBuildLocks{std::move(*build), std::move(**set_lock)};
}
#pragma GCC diagnostic pop

}  // namespace zephrin::core
