// The 16-digit short hash that names crate sets, dump crates, script names and cache files.
#pragma once

#include <string>
#include <string_view>

namespace zephrin::core {

/// The first 8 bytes of the SHA-256 digest of `text`, as 16 lowercase hexadecimal digits.
std::string short_hash(std::string_view text);

}  // namespace zephrin::core
