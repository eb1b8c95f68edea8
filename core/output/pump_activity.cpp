/*
 * Judges the pump busy by a count of open deliveries and the time the last one ended.
 */
#include "core/output/pump_activity.h"

namespace zephrin::core {

using Clock = std::chrono::steady_clock;

void PumpActivity::handling() { handling_.fetch_add(1); }

void PumpActivity::handed_on() {
  // Stored before the count drops, so busy never finds zero with a stale time.
  last_handed_on_.store(Clock::now().time_since_epoch().count());
  handling_.fetch_sub(1);
}

bool PumpActivity::busy(Clock::duration idle) const {
  if (handling_.load() > 0) return true;
  const Clock::time_point last{Clock::duration{last_handed_on_.load()}};
  return Clock::now() - last < idle;
}

}  // namespace zephrin::core
