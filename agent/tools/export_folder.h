// What export_project checks and reports about its folder: that it is new, empty or an earlier
// export before anything is written, and the files of the package afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/types/tool_error.h"

namespace zephrin::agent {

/// Success for a folder that does not exist, is empty, or holds an earlier export (its src/main.rs
/// starts with the export's marker and its Cargo.toml is a file); otherwise `Failed`.
std::expected<void, ToolError> check_export_folder(const std::filesystem::path& folder);

/// Every file below `folder` (links listed, never followed) relative to it with "/" separators,
/// sorted byte by byte, the first 200.
std::vector<std::string> list_export_files(const std::filesystem::path& folder);

/// Line feeds, plus one when text follows the last.
std::uint64_t count_lines(std::string_view text);

}  // namespace zephrin::agent
