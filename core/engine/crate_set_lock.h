// The crate set's lock that other processes see: two programs sharing one home (two consoles, or a
// console beside the MCP server) build the same bins in the same package, so each holds it from
// writing a bin source until it has a program of its own to run.
#pragma once

#include <optional>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/crate_sets/crate_sets.h"
#include "core/error.h"
#include "core/platform/file_lock.h"

namespace zephrin::core {

/// The lock file's name in a crate set's folder.
inline constexpr std::string_view kCrateSetLockName = ".zephrin-build.lock";

/// Waits for the set's lock; nullopt when `cancel` fires first.
async::awaitable<Result<std::optional<platform::FileLock>>> lock_crate_set(const CrateSet& set,
                                                                           const async::CancellationToken& cancel);

}  // namespace zephrin::core
