// Instants of a given UTC calendar time, for tests that set the clock.
#pragma once

#include <ctime>

namespace zephrin::test {

/// The instant of a UTC calendar time.
timespec utc(int year, int month, int day, int hour, int minute, int second, long nanoseconds = 0);

}  // namespace zephrin::test
