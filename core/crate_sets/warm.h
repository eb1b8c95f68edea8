// Warm markers: a crate set's dependencies count as compiled for a profile while the profile's marker
// holds the short hash of the set's current Cargo.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zephrin::core {

/// A set's manifest is read up to this size, far above what a script's header can make of it; a
/// larger one counts as unreadable.
inline constexpr std::uint64_t kMaxSetManifestBytes = std::uint64_t{64} << 20;

/// `set_folder`/.warm-`profile`, for the profile "dev" or "release".
std::filesystem::path warm_marker_path(const std::filesystem::path& set_folder, std::string_view profile);

/// True when the profile's marker holds exactly the 16-digit short hash of the set's "Cargo.toml"
/// (an unreadable manifest counts as empty text; an unreadable marker means not warm).
bool is_crate_set_warm(const std::filesystem::path& set_folder, std::string_view profile);

}  // namespace zephrin::core
