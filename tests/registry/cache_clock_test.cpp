#include "registry/cache_clock.h"

#include <gtest/gtest.h>

namespace zephrin::registry {
namespace {

TEST(Clock, CountsWholeSecondsSince1970AndNothingBefore) {
  EXPECT_EQ(whole_seconds_since_epoch({0, 0}), 0u);
  EXPECT_EQ(whole_seconds_since_epoch({-1, 999'999'999}), 0u);  // 1969-12-31 23:59:59.999999999
  EXPECT_EQ(whole_seconds_since_epoch({-86400 * 365, 0}), 0u);
  EXPECT_EQ(whole_seconds_since_epoch({1, 999'000'000}), 1u);
  EXPECT_EQ(whole_seconds_since_epoch({1'700'000'000, 5}), 1'700'000'000u);
  // The system clock reads a time after this code was written.
  EXPECT_GT(system_clock()(), 1'700'000'000u);
}

}  // namespace
}  // namespace zephrin::registry
