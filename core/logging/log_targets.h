// Log targets that more than one folder of the core library writes under.
#pragma once

#include <string_view>

namespace zephrin::core {

/// The engine's own events, and those of the output pumps that run under it.
inline constexpr std::string_view kEngineLogTarget = "zephrin_core::engine";

}  // namespace zephrin::core
