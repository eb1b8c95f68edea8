/*
 * Checks that a retry delay is read as a whole number of seconds in an unsigned 64-bit range, with
 * outer spaces or tabs and one leading plus allowed. Other text, HTTP dates included, gives no
 * value.
 */
#include "registry/retry_after.h"

#include <gtest/gtest.h>

#include <string>

namespace zephrin::registry {
namespace {

// One above the 64-bit maximum gives nothing instead of wrapping or being capped.
TEST(ParseRetryAfter, ReadsWholeSecondsAndNothingElse) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"120", 120},
      {" 7 ", 7},
      {"\t7\t", 7},
      {"+5", 5},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"++5", std::nullopt},
      {"+", std::nullopt},
      {"5 5", std::nullopt},
      {"5\x7F", std::nullopt},
      {"\xC2\xA0"
       "5",
       std::nullopt},  // only visible ASCII and tabs may appear
  };
  // The printer makes control bytes visible on failure.
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << testing::PrintToString(c.value);
}

}  // namespace
}  // namespace zephrin::registry
