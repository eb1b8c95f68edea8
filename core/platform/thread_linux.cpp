#include "core/platform/thread.h"

#include <pthread.h>
#include <signal.h>

namespace zephrin::core::platform {

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void block_signals_in_this_thread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace zephrin::core::platform
