// The defaults and bounds the tools give their requests' counts after reading: a missing count
// takes the tool's default, 0 becomes 1 and a count above the tool's ceiling becomes the ceiling.
#pragma once

#include <cstdint>
#include <optional>

namespace zephrin::agent {

struct CountBounds {
  std::uint64_t absent;  // the value of a missing count
  std::uint64_t most;
};

inline constexpr CountBounds kCompletionItems{50, 200};
inline constexpr CountBounds kCrateSearchTake{10, 50};
inline constexpr CountBounds kOutputChars{200000, 200000};  // run_script and get_last_output
inline constexpr CountBounds kLogLines{200, 2000};

/// `count` within 1 to `bounds.most`; missing gives `bounds.absent`.
constexpr std::uint64_t bounded_count(std::optional<std::uint64_t> count, CountBounds bounds) {
  if (!count) return bounds.absent;
  if (*count == 0) return 1;
  return *count > bounds.most ? bounds.most : *count;
}

}  // namespace zephrin::agent
