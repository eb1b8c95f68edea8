// A floating-point number that can never be NaN or infinite: the type of the result fields whose
// schema says "number" without null, which a validating client would refuse to see as null.
#pragma once

#include <chrono>
#include <cmath>
#include <optional>

namespace zephrin::agent {

class FiniteNumber {
 public:
  constexpr FiniteNumber() = default;

  /// The value, or nothing when it is NaN or infinite.
  static std::optional<FiniteNumber> from(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return FiniteNumber(value);
  }
  /// A duration in milliseconds; an integer count of nanoseconds is always finite.
  static FiniteNumber millis(std::chrono::nanoseconds elapsed) {
    return FiniteNumber(std::chrono::duration<double, std::milli>(elapsed).count());
  }

  constexpr double value() const { return value_; }
  constexpr bool operator==(const FiniteNumber&) const = default;

 private:
  constexpr explicit FiniteNumber(double value) : value_(value) {}
  double value_ = 0.0;
};

}  // namespace zephrin::agent
