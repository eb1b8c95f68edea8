// The crate set's lock that other processes see: two programs sharing one home (two consoles, or a
// console beside the MCP server) build the same bins in the same package, so each holds it from
// writing a bin source until it has a program of its own to run; and the pair of locks a run or a
// check of a script waits for before it writes its bin source.
#pragma once

#include <optional>

#include "core/async/asio.h"
#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"
#include "core/crate_sets/crate_sets.h"
#include "core/engine/engine.h"
#include "core/error.h"
#include "core/platform/file_lock.h"

namespace zephrin::core {

/// The lock file's name in a crate set's folder.
inline constexpr std::string_view kCrateSetLockName = ".zephrin-build.lock";

/// Waits for the set's lock; nullopt when `cancel` fires first.
async::awaitable<Result<std::optional<platform::FileLock>>> lock_crate_set(const CrateSet& set,
                                                                           const async::CancellationToken& cancel);

/// What a build of a script's bin holds from writing its source until it has a program of its
/// own: the engine's build lock, and the set's lock, given back first.
struct BinBuildLocks {
  async::AsyncMutex::Guard build;
  platform::FileLock set;
};

/// Waits for the engine's build lock, then for the set's; nullopt when `cancel` fires first.
async::awaitable<Result<std::optional<BinBuildLocks>>> lock_bin_build(Engine& engine, const CrateSet& set,
                                                                      const async::CancellationToken& cancel);

}  // namespace zephrin::core
