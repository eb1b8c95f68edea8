// The clock that stamps and ages cache entries: whole seconds of wall-clock time since 1970-01-01
// 00:00:00 UTC, behind a function type so tests can set the time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace zephrin::registry {

using Clock = std::function<std::uint64_t()>;

/// The whole seconds of `instant`; an instant before 1970 gives 0.
std::uint64_t whole_seconds_since_epoch(timespec instant);

/// The system's precise wall clock.
Clock system_clock();

}  // namespace zephrin::registry
