/*
 * Tells which signals stop or suspend the program, reads dispositions without changing them, and
 * suspends by giving SIGTSTP its default action for a moment before restoring what was there.
 */
#include "core/platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <array>

namespace zephrin::core::platform {

std::span<const int> stop_signals() {
  static constexpr std::array<int, 2> kStopSignals{SIGINT, SIGTERM};
  return kStopSignals;
}

int suspend_signal() { return SIGTSTP; }

bool signal_ignored(int signal) {
  struct sigaction action {};
  // A null new action only reads the current one; a number that sigaction rejects counts as not
  // ignored.
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

void suspend_this_process() {
  struct sigaction default_action {
  }, caught{};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  if (::sigaction(SIGTSTP, &default_action, &caught) != 0) return;
  sigset_t suspend, mask;
  sigemptyset(&suspend);
  // While blocked, a raised SIGTSTP would just stay pending and the call would return without a
  // stop.
  sigaddset(&suspend, SIGTSTP);
  (void)::pthread_sigmask(SIG_UNBLOCK, &suspend, &mask);
  // Taken at once on this thread, as the call returns: the program stops here until continued.
  (void)::raise(SIGTSTP);
  (void)::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  (void)::sigaction(SIGTSTP, &caught, nullptr);
}

std::string signal_name(int signal) {
  // Null where the number has no name, so 500 gives plain "500".
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
}

std::string signal_description(int signal) {
  std::string text = "signal " + std::to_string(signal);
  if (const char* abbreviation = ::sigabbrev_np(signal)) text += std::string(" (SIG") + abbreviation + ")";
  return text;
}

}  // namespace zephrin::core::platform
