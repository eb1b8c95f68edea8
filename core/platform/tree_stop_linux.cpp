/*
 * Stops the descendants of a root process, not the root itself, and later continues them. Each
 * round of stop walks the tree through pidfds, records new processes in members_ and, if it
 * stopped one, waits for that to take effect before looking again. resume works from the same list
 * and empties it.
 */
#include "core/platform/tree_stop_linux.h"

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <utility>

#include "core/platform/proc_tree_linux.h"
#include "core/platform/process_linux.h"

namespace zephrin::core::platform::detail {
namespace {

bool dead_or_stopped(char state) { return state == 'T' || state == 't' || state == 'Z' || state == 'X'; }

constexpr auto kStopBound = std::chrono::seconds(1);

}  // namespace

const StoppedTree::Member* StoppedTree::find(pid_t pid) const {
  for (const auto& member : members_)
    if (member.pid == pid) return &member;
  return nullptr;
}

void StoppedTree::stop(pid_t root, int root_pidfd, bool all_ours) {
  const auto give_up = std::chrono::steady_clock::now() + kStopBound;
  // Rounds until one finds nothing new: a process may fork between its listing and its stop.
  for (bool found = true; found && std::chrono::steady_clock::now() < give_up;) {
    found = false;
    std::vector<std::pair<pid_t, int>> parents{{root, root_pidfd}};
    while (!parents.empty()) {
      const auto [parent, parent_pidfd] = parents.back();
      parents.pop_back();
      std::vector<pid_t> children;
      (void)append_children(parent, children);
      for (const pid_t child : children) {
        // A known process is still walked again, since it may have forked before its stop took
        // effect.
        if (const Member* known = find(child)) {
          parents.emplace_back(child, known->pidfd.get());
          continue;
        }
        char state = 0;
        Fd pidfd = open_child(parent, parent_pidfd, child, state);
        if (!pidfd) continue;
        // With all_ours, a process already in state T counts as running, so it is signalled and
        // later resumed; otherwise it is recorded but left alone.
        const bool running = all_ours ? state != 'Z' && state != 'X' : !dead_or_stopped(state);
        if (running && pidfd_send_signal(pidfd.get(), SIGSTOP) != 0) continue;
        found = found || running;
        members_.push_back({child, std::move(pidfd), running});
        parents.emplace_back(child, members_.back().pidfd.get());
      }
    }
    if (found) wait_until_stopped();
  }
}

void StoppedTree::wait_until_stopped() const {
  const auto give_up = std::chrono::steady_clock::now() + kStopBound;
  for (;;) {
    bool all = true;
    for (const auto& member : members_) {
      if (!member.stopped_by_us || pidfd_ended(member.pidfd.get())) continue;
      const auto stat = process_stat(member.pid);
      // A process whose stat cannot be read does not hold up the wait.
      all = all && (!stat || dead_or_stopped(stat->state));
    }
    // This second is counted apart from the one in stop, so the last round can outlast that bound.
    if (all || std::chrono::steady_clock::now() >= give_up) return;
    ::poll(nullptr, 0, 1);
  }
}

void StoppedTree::resume() {
  for (const auto& member : members_)
    if (member.stopped_by_us) (void)pidfd_send_signal(member.pidfd.get(), SIGCONT);
  members_.clear();
}

}  // namespace zephrin::core::platform::detail
