// One release build at a time per package name: builds of the same name share the export folder and
// the program file in the target folder, so overlapping ones would overwrite each other's sources and
// could hand out each other's program. Builds of this process queue on a mutex; other programs on
// the same home (two consoles, a console beside the MCP server) are kept out by a lock file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"
#include "core/error.h"
#include "core/platform/file_lock.h"

namespace zephrin::core {

/// Holds the lock of one package name; dropping it lets the next build of that name go on.
struct PackageLock {
  std::shared_ptr<async::AsyncMutex> mutex;  // kept alive while held or waited for
  async::AsyncMutex::Guard guard;            // released before the mutex is let go
  std::optional<platform::FileLock> file;    // declared last: released first
};

/// The lock of `package` under `home`, or nullopt when `cancel` fires first.
async::awaitable<Result<std::optional<PackageLock>>> lock_package(const std::filesystem::path& home,
                                                                  const std::string& package,
                                                                  const async::CancellationToken& cancel);

}  // namespace zephrin::core
