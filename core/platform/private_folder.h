// Folders only their user may enter, such as the home folder: it will hold the user's scripts,
// settings and logs.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace zephrin::core::platform {

/// Creates `path` with any missing parents; the folder `path` itself, when made here, is 0700. An
/// existing folder is left as it is.
Result<void> ensure_private_folder(const std::filesystem::path& path);

}  // namespace zephrin::core::platform
