// How many times slower the sanitizer build (scripts/sanitize.sh) runs allocation-heavy code: ASan's
// checks and its allocator cost that much. A CPU-time bound that tells linear work from quadratic
// work is widened by it there; quadratic work still lies far above the widened bound.
#pragma once

#include <chrono>

namespace zephrin::test {

#ifdef __SANITIZE_ADDRESS__
inline constexpr double kSanitizerSlowdown = 4.0;
#else
inline constexpr double kSanitizerSlowdown = 1.0;
#endif

/// A span that a test sets against servers starting and answering, lengthened the same way there.
inline std::chrono::nanoseconds sanitizer_slowed(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(span * kSanitizerSlowdown);
}

}  // namespace zephrin::test
