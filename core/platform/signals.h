// Signals as this system has them: the ones that ask a program to stop or to suspend itself, and
// their names.
#pragma once

#include <span>
#include <string>

namespace zephrin::core::platform {

/// The signals that ask this program to stop, in the order they are watched: Ctrl+C's SIGINT, then
/// SIGTERM.
std::span<const int> stop_signals();

/// The signal that asks a program to suspend itself (Ctrl+Z's SIGTSTP).
int suspend_signal();

/// Whether this program ignores `signal`, as one started with it ignored does.
bool signal_ignored(int signal);

/// Suspends this program as `suspend_signal` does by default, also while it catches that signal, and
/// returns once the program is continued (SIGCONT). Returns at once where the system drops that
/// signal (a process group that no shell controls).
void suspend_this_process();

/// "SIG" and the system's abbreviation of signal `signal` ("SIGKILL" for 9); its number as text where
/// the system has no name for it.
std::string signal_name(int signal);

/// "signal 9 (SIGKILL)": the number and, where the system has one, the name.
std::string signal_description(int signal);

}  // namespace zephrin::core::platform
