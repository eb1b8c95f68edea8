// The log targets of the registry client.
#pragma once

#include <string_view>

namespace zephrin::registry {

inline constexpr std::string_view kClientLogTarget = "zephrin_crates::client";
inline constexpr std::string_view kCacheLogTarget = "zephrin_crates::cache";
inline constexpr std::string_view kIndexLogTarget = "zephrin_crates::index";

}  // namespace zephrin::registry
