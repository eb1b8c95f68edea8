#include "core/platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace zephrin::core::platform {

void name_this_thread(const char* name) {
  // The main thread's name is the process's own, which ps, top and pgrep show: it keeps the
  // program's name.
  if (::gettid() == ::getpid()) return;
  pthread_setname_np(pthread_self(), name);
}

void block_signals_in_this_thread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace zephrin::core::platform
