// Crate names: which texts may enter a registry address or a cache file name, and the normal form
// under which names that the registry treats as one share a cache file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "registry/crates_error.h"

namespace zephrin::registry {

/// 1 to 64 ASCII letters, digits, '-' and '_', starting with a letter or digit; else `InvalidName`
/// holding the name as given.
std::expected<void, CratesError> validate_crate_name(std::string_view name);

/// ASCII letters in lower case and every '_' as '-'; other bytes unchanged.
std::string normalize_crate_name(std::string_view name);

}  // namespace zephrin::registry
