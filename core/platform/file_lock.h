// Exclusive locks on a file that every process of the user sees (advisory, like cargo's own): for
// work that two programs sharing one home must not interleave.
#pragma once

#include <filesystem>
#include <optional>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/error.h"
#include "core/platform/fd.h"

namespace zephrin::core::platform {

/// Holds the lock of one lock file until it is dropped (or the process ends, however it ends).
class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;  // closing the descriptor gives the lock back

 private:
  friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

  /// Waits for the lock of the file at `path`; nullopt when `cancel` fires first. The lock cannot be
  /// waited for in a way that can be cancelled, so it is tried again every 10 ms.
  async::awaitable<Result<std::optional<FileLock>>> wait_for_file_lock(std::filesystem::path path,
                                                                       async::CancellationToken cancel);
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

/// Takes the lock of the file at `path` (created 0600 when missing; a symbolic link there is refused)
/// without waiting: nullopt while another holder has it. Children never inherit the lock.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

/// Waits for the lock of the file at `path`; nullopt when `cancel` fires first. The lock cannot be
/// waited for in a way that can be cancelled, so it is tried again every 10 ms.
async::awaitable<Result<std::optional<FileLock>>> wait_for_file_lock(std::filesystem::path path,
                                                                     async::CancellationToken cancel);

}  // namespace zephrin::core::platform
