/*
 * Tells the children this program started from the orphans it adopts by a set of pids under one
 * lock: a child missing from the set is taken for an orphan, and killed or reaped. A starter holds
 * the lock from before the start until the pid is noted; the pid is forgotten after the reap.
 * Sweeps repeat because the children of a killed orphan arrive later.
 */
#include "core/platform/orphans_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unordered_set>
#include <vector>

#include "core/platform/proc_tree_linux.h"

namespace zephrin::core::platform::detail {
namespace {

struct OwnChildren {
  std::mutex mutex;
  std::unordered_multiset<pid_t> pids;  // a reaped pid can come back as a new child before it is forgotten
};

OwnChildren& own_children() {
  static OwnChildren children;
  return children;
}

}  // namespace

void adopt_orphans() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

std::unique_lock<std::mutex> own_children_lock() { return std::unique_lock(own_children().mutex); }

void note_own_child(pid_t pid) { own_children().pids.insert(pid); }

void forget_own_child(pid_t pid) {
  auto lock = own_children_lock();
  auto& pids = own_children().pids;
  // Erasing by iterator drops one entry; erasing by value would also drop a new child that got the
  // same pid.
  if (auto found = pids.find(pid); found != pids.end()) pids.erase(found);
}

OrphanSweep end_orphans() {
  auto lock = own_children_lock();
  std::vector<pid_t> children, live;
  (void)append_children(::getpid(), children);
  OrphanSweep sweep;
  for (pid_t child : children) {
    if (own_children().pids.contains(child)) continue;
    sweep.any = true;
    siginfo_t info{};
    // Without WNOWAIT this reaps a dead orphan; for a running one waitid also returns 0, but
    // si_pid stays 0.
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG) == 0 && info.si_pid == child) continue;
    // Unreaped and ours, so the pid cannot name anyone else.
    ::kill(child, SIGKILL);
    if (::getpgid(child) == child) ::kill(-child, SIGKILL);
    live.push_back(child);
  }
  if (!live.empty()) sweep.live = scan_processes(std::move(live)).live;
  return sweep;
}

void end_orphans_within(std::chrono::milliseconds limit) {
  // The sweep comes before the clock check, so even a limit of 0 sweeps once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (end_orphans().any && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 2);
}

}  // namespace zephrin::core::platform::detail
