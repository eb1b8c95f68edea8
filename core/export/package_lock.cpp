#include "core/export/package_lock.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/platform/file.h"

namespace zephrin::core {
namespace {

/// The mutex of `package`, shared with every build of that name now holding or waiting for it.
std::shared_ptr<async::AsyncMutex> package_mutex(const std::string& package) {
  static std::mutex map_mutex;
  static std::unordered_map<std::string, std::weak_ptr<async::AsyncMutex>> mutexes;
  const std::lock_guard lock(map_mutex);
  // Names nobody uses any more are dropped, so the map stays as small as the builds under way.
  std::erase_if(mutexes, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = mutexes[package];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<async::AsyncMutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace

async::awaitable<Result<std::optional<PackageLock>>> lock_package(const std::filesystem::path& home,
                                                                  const std::string& package,
                                                                  const async::CancellationToken& cancel) {
  std::shared_ptr<async::AsyncMutex> mutex = package_mutex(package);
  auto guard = co_await mutex->lock(cancel);
  if (!guard) co_return std::optional<PackageLock>();
  PackageLock lock;
  lock.mutex = std::move(mutex);
  lock.guard = std::move(*guard);
  // A package name holds no dot, so its lock file never takes the name of an export folder.
  auto folder = platform::create_folders_below(home, "exports");
  if (!folder) co_return std::unexpected(folder.error().context("cannot lock the package"));
  auto file = co_await platform::wait_for_file_lock(*folder / (package + ".lock"), cancel);
  if (!file) co_return std::unexpected(file.error().context("cannot lock the package"));
  if (!*file) co_return std::optional<PackageLock>();
  lock.file = std::move(*file);
  co_return std::move(lock);
}

}  // namespace zephrin::core
