#include "core/platform/thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace zephrin::core::platform {
namespace {

/// What the system shows of the calling thread alone: its name and its blocked signals.
struct ThreadView {
  std::string name;
  std::uint64_t blocked = 0;
};

ThreadView this_thread_view() {
  ThreadView view;
  std::ifstream comm("/proc/thread-self/comm");
  std::getline(comm, view.name);
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:")) view.blocked = std::stoull(line.substr(7), nullptr, 16);
  return view;
}

TEST(Thread, NameAndSignalMaskAreTheCallingThreadsAlone) {
  const ThreadView before = this_thread_view();
  ThreadView named, too_long;
  std::thread worker([&] {
    name_this_thread("zephrin-probe");
    block_signals_in_this_thread();
    named = this_thread_view();
    name_this_thread("zephrin-probe-16");  // one byte over the system's limit
    too_long = this_thread_view();
  });
  worker.join();

  EXPECT_EQ(named.name, "zephrin-probe");
  EXPECT_EQ(too_long.name, "zephrin-probe");
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGUSR1})
    EXPECT_EQ((named.blocked >> (signal - 1)) & 1u, 1u) << "signal " << signal << " not blocked";
  const ThreadView after = this_thread_view();
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.blocked, before.blocked);
}

// ps, top and pgrep show the main thread's name as the process's: naming it would rename the program.
TEST(Thread, TheMainThreadKeepsTheProgramsName) {
  std::ifstream process_comm("/proc/self/comm");
  std::string program;
  std::getline(process_comm, program);
  ASSERT_EQ(this_thread_view().name, program) << "the test body runs on the main thread";
  name_this_thread("main");
  std::ifstream after_comm("/proc/self/comm");
  std::string after;
  std::getline(after_comm, after);
  EXPECT_EQ(after, program);
}

}  // namespace
}  // namespace zephrin::core::platform
