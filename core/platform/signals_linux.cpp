#include "core/platform/signals.h"

#include <signal.h>
#include <string.h>

#include <array>

namespace zephrin::core::platform {

std::span<const int> stop_signals() {
  static constexpr std::array<int, 2> kStopSignals{SIGINT, SIGTERM};
  return kStopSignals;
}

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
}

std::string signal_description(int signal) {
  std::string text = "signal " + std::to_string(signal);
  if (const char* abbreviation = ::sigabbrev_np(signal)) text += std::string(" (SIG") + abbreviation + ")";
  return text;
}

}  // namespace zephrin::core::platform
