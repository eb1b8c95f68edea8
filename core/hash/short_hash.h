// The 16-digit short hash that names crate sets, dump crates, script names and cache files.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zephrin::core {

/// The first 8 bytes of the SHA-256 digest of `text`, as 16 lowercase hexadecimal digits.
std::string short_hash(std::string_view text);

/// The short hash of the pieces one after another, without joining them first.
std::string short_hash(std::span<const std::string_view> pieces);

}  // namespace zephrin::core
