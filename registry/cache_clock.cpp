#include "registry/cache_clock.h"

#include "core/platform/system_time.h"

namespace zephrin::registry {

std::uint64_t whole_seconds_since_epoch(timespec instant) {
  // tv_nsec is never negative, so a negative tv_sec is wholly before 1970.
  return instant.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(instant.tv_sec);
}

Clock system_clock() {
  return [] { return whole_seconds_since_epoch(core::platform::read_wall_clock()); };
}

}  // namespace zephrin::registry
