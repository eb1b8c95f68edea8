/*
 * Builds the readable texts of LspError, with short_duration writing a timeout in the largest unit
 * that fits.
 */
#include "lsp/errors.h"

#include <fmt/format.h>

namespace zephrin::lsp {

std::string short_duration(std::chrono::nanoseconds duration) {
  // Negative durations count as zero and print "0ns".
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  struct Unit {
    std::uint64_t nanos;
    int digits;  // decimal places of the remainder below the unit
    const char* suffix;
  };
  // Largest unit first, because the loop takes the first one that fits; below 1000 nanoseconds
  // none does and the plain count is printed.
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const Unit& unit : kUnits) {
    if (total < unit.nanos) continue;
    std::string text = std::to_string(total / unit.nanos);
    if (const auto rest = total % unit.nanos; rest != 0) {
      // Padded to the unit's digits so zeros after the point are kept: 1'050'000'000 leaves the
      // rest "050000000", trimmed to "05", which gives "1.05s".
      std::string places = fmt::format("{:0{}}", rest, unit.digits);
      places.erase(places.find_last_not_of('0') + 1);
      text += "." + places;
    }
    return text + unit.suffix;
  }
  return std::to_string(total) + "ns";
}

std::string LspError::display() const {
  // What text holds depends on the kind: it names the script for ScriptNotOpen and is the entire
  // message for Other.
  switch (kind) {
    case Kind::StartFailed: return "could not start rust-analyzer: " + text;
    case Kind::Protocol: return "protocol error: " + text;
    case Kind::Server: return fmt::format("rust-analyzer error {}: {}", code, text);
    case Kind::Timeout: return "rust-analyzer did not answer within " + short_duration(time_limit);
    case Kind::Cancelled: return "request cancelled";
    case Kind::NotRunning: return "rust-analyzer is not running";
    case Kind::Disabled: return "rust-analyzer is disabled in the settings";
    case Kind::ScriptNotOpen: return "script " + text + " is not open";
    case Kind::Other: return text;
    case Kind::Io: return "rust-analyzer I/O error: " + text;
    case Kind::UnexpectedReply: return "unexpected rust-analyzer reply: " + text;
  }
  return text;
}

}  // namespace zephrin::lsp
