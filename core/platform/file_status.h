// What the system records of a file, asked without opening it: whether it is a regular file, its
// permissions, which file it is, when it was made. Failures carry the operating-system code and the path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace zephrin::core::platform {

/// Which file a name reaches: two names with equal identities are one file, whether through a
/// symbolic link, as hard links of it, or as one path spelt two ways.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  bool regular = false;
  std::uint32_t permissions = 0;  ///< the mode's permission bits (07777)
  FileIdentity identity;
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
