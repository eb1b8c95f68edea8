// The largest script the system takes, from a file or from an agent.
#pragma once

#include <cstdint>

namespace zephrin::core {

/// Larger scripts are refused: no hand-written script comes near it, and rustc needs many times a
/// script's size in memory (and time that grows faster than the size).
inline constexpr std::uint64_t kMaxScriptBytes = 4 * 1024 * 1024;

}  // namespace zephrin::core
