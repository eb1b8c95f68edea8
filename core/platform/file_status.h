// What the system records of a file, asked without opening it: whether it is a regular file, its
// permissions, when it was made. Failures carry the operating-system code and the path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace zephrin::core::platform {

struct FileStatus {
  bool regular = false;
  std::uint32_t permissions = 0;  ///< the mode's permission bits (07777)
};

/// The status of what `path` names, through a symbolic link there.
Result<FileStatus> file_status(const std::filesystem::path& path);

/// The status of `path` itself: a symbolic link there is described, not followed (so not regular).
Result<FileStatus> link_status(const std::filesystem::path& path);

/// An instant to the nanosecond since the Unix epoch.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

/// When the regular file at `path` was created, where its file system records that, else when it
/// was last modified. Nullopt for anything else (a symbolic link there is not followed) and where
/// the file cannot be asked.
std::optional<FileTime> creation_time(const std::filesystem::path& path);

}  // namespace zephrin::core::platform
