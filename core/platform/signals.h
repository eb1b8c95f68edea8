// Signals as this system has them: the ones that ask a program to stop, and their names.
#pragma once

#include <span>
#include <string>

namespace zephrin::core::platform {

/// The signals that ask this program to stop, in the order they are watched: Ctrl+C's SIGINT, then
/// SIGTERM.
std::span<const int> stop_signals();

/// "SIG" and the system's abbreviation of signal `signal` ("SIGKILL" for 9); its number as text where
/// the system has no name for it.
std::string signal_name(int signal);

/// "signal 9 (SIGKILL)": the number and, where the system has one, the name.
std::string signal_description(int signal);

}  // namespace zephrin::core::platform
