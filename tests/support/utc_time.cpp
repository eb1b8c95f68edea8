/*
 * Converts calendar fields with timegm, so the local time zone has no effect.
 */
#include "tests/support/utc_time.h"

namespace zephrin::test {

timespec utc(int year, int month, int day, int hour, int minute, int second, long nanoseconds) {
  std::tm tm{};
  // Years count from 1900 and months from 0: March 2024 becomes 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timespec{timegm(&tm), nanoseconds};
}

}  // namespace zephrin::test
