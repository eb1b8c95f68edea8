// One release build at a time per package name in this process: builds of the same name share the
// export folder and the program file in the target folder, so overlapping ones would overwrite each
// other's sources and could hand out each other's program.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"

namespace zephrin::core {

/// Holds the lock of one package name; dropping it lets the next build of that name go on.
struct PackageLock {
  std::shared_ptr<async::AsyncMutex> mutex;  // kept alive while held or waited for
  async::AsyncMutex::Guard guard;            // declared last: released before the mutex is let go
};

/// The lock of `package`, or nullopt when `cancel` fires first.
async::awaitable<std::optional<PackageLock>> lock_package(const std::string& package,
                                                          const async::CancellationToken& cancel);

}  // namespace zephrin::core
