// The precise wall clock, behind a function type so that writers and tests can be given a fixed one
// (the real one is `platform::read_wall_clock`).
#pragma once

#include <ctime>
#include <functional>

namespace zephrin::core {

/// Gives the current wall-clock instant (seconds and nanoseconds since the Unix epoch).
using WallClock = std::function<timespec()>;

}  // namespace zephrin::core
