// The home folder's "logs" entry, shared by the log files and the metrics files.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zephrin::core {

/// <home>/logs
std::filesystem::path logs_folder(const std::filesystem::path& home);

/// Creates `folder` with any missing parents. The folder itself must be a real folder: a file or a
/// symbolic link in its place is an error, so nothing written into it lands elsewhere.
Result<void> create_real_folder(const std::filesystem::path& folder);

/// Creates <home>/logs as `create_real_folder` does. A home folder created here is private (0700),
/// since it will hold the user's scripts and settings too.
Result<void> create_logs_folder(const std::filesystem::path& home);

/// The entries of `folder` whose name is valid UTF-8 and starts with `prefix` (exact case), and
/// whose extension is `extension` in any ASCII letter case; sorted ascending. Empty when the
/// folder is missing or unreadable. Entries of any type count.
std::vector<std::filesystem::path> list_named_files(const std::filesystem::path& folder, std::string_view prefix,
                                                    std::string_view extension);

}  // namespace zephrin::core
