// Putting a copy of a program file in place without ever showing a half-written one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace zephrin::core {

/// Copies `source` to a fresh temporary file beside `destination` and renames it over the
/// destination, keeping the source's permission bits (a program stays executable). Whoever runs
/// the old file meanwhile keeps running the old one; on failure the destination is untouched and
/// no temporary file is left. `mode`, when given, replaces the source's permission bits. A
/// destination that is there and is not a regular file or a link to one is refused untouched (see
/// `platform::require_replaceable_file`); a link to a regular file is replaced itself.
Result<void> install_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                          std::optional<std::uint32_t> mode = std::nullopt);

}  // namespace zephrin::core
