/*
 * Asks the kernel for a file's metadata by path, without opening it, and converts it to the
 * portable types. The two status calls share one conversion and differ only in whether a final
 * symbolic link is followed.
 */
#include "core/platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/platform/file_error_linux.h"

namespace zephrin::core::platform {
namespace fs = std::filesystem;
namespace {

FileStatus status_of(const struct stat& st) {
  return FileStatus{S_ISREG(st.st_mode), static_cast<std::uint32_t>(st.st_mode & 07777),
                    FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

}  // namespace

Result<FileStatus> file_status(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(file_error(errno, path));
  return status_of(st);
}

Result<FileStatus> link_status(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(file_error(errno, path));
  return status_of(st);
}

std::optional<FileTime> creation_time(const fs::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &stx) != 0)
    return std::nullopt;
  if (!S_ISREG(stx.stx_mode)) return std::nullopt;
  // The kernel sets STATX_BTIME in the returned mask only if it filled in the creation time.
  // Testing the mask keeps an unrecorded time from being read as the epoch.
  const auto& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  return FileTime{t.tv_sec, t.tv_nsec};
}

}  // namespace zephrin::core::platform
