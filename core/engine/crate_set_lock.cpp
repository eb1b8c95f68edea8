#include "core/engine/crate_set_lock.h"

namespace zephrin::core {

async::awaitable<Result<std::optional<platform::FileLock>>> lock_crate_set(const CrateSet& set,
                                                                           const async::CancellationToken& cancel) {
  auto lock = co_await platform::wait_for_file_lock(set.folder / kCrateSetLockName, cancel);
  if (!lock) co_return std::unexpected(lock.error().context("cannot lock the crate set"));
  co_return std::move(lock);
}

}  // namespace zephrin::core
