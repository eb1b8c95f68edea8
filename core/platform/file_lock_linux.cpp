#include "core/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/platform/file_error_linux.h"

namespace zephrin::core::platform {

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd) return std::unexpected(file_error(errno, path));
  // flock, not fcntl locks: those belong to the process, so a second lock of ours would not wait.
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return std::unexpected(file_error(errno, path));
  }
}

}  // namespace zephrin::core::platform
