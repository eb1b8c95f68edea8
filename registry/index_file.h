// A crate's sparse-index file: where it lies, and its text turned into the version list, newest
// first.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "registry/crate_records.h"
#include "registry/crates_error.h"

namespace zephrin::registry {

/// The file's path under the index base for a valid crate name: "1/a", "2/io", "3/s/syn",
/// "qu/ic/quick_parse" (ASCII lower case).
std::string index_path(std::string_view name);

/// Every readable line as a version record, newest first; lines that do not read are skipped with a
/// WARN each. A file without a single usable line is a BadAnswer.
std::expected<std::vector<VersionInfo>, CratesError> parse_index_file(std::string_view text);

/// Newest first: semantic versions by descending order (build metadata breaking ties), then the
/// other texts in descending byte order; equal keys keep their order.
void sort_newest_first(std::vector<VersionInfo>& versions);

}  // namespace zephrin::registry
