// Process trees read from /proc: whose children a process has, and how many live processes (and how
// much memory) lie below. Internals of the job facility; not an interface.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform/fd.h"

namespace zephrin::core::platform::detail {

/// Appends the children of every thread of `pid`; false when its threads could not be listed.
bool append_children(pid_t pid, std::vector<pid_t>& out);

/// The state letter of a process ('R', 'S', 'T', 'Z' ...) and its parent, from /proc/PID/stat.
struct ProcessStat {
  char state = 0;
  pid_t parent = 0;
};

/// nullopt when the process is gone.
std::optional<ProcessStat> process_stat(pid_t pid);

/// What a scan reads of each live process besides its children.
enum class Measure : std::uint8_t {
  Count,
  /// Its proportional set size (Pss): its own pages, and its share of those it shares, so that the
  /// libraries of many processes count once, not once each. Its resident set where that is hidden.
  Memory,
};

/// Live processes and the sum of their memory (with Measure::Memory).
struct TreeScan {
  std::uint32_t live = 0;
  std::uint64_t memory_bytes = 0;
  /// The root's children could be listed; without that, `live` says nothing.
  bool root_listed = false;
};

/// A pidfd turns readable once its process has ended; -1 names none and never has.
bool pidfd_ended(int pidfd);

/// A pidfd for `child`, found among the children of `parent`, that names that very process: taken
/// while the parent (through `parent_pidfd`, or -1 for a child of ours not yet reaped, whose pid
/// nobody else can take over) was seen alive with it as its child, so a pid that was given up and
/// taken over meanwhile is never reached. Empty when that cannot be told or the child is dead;
/// `state` gets its state letter.
Fd open_child(pid_t parent, int parent_pidfd, pid_t child, char& state);

/// SIGKILL to at most `limit` of the live processes below `roots` (children of ours not yet
/// reaped), all sent once the walk is done, so that no parent dies under it. What is left, or forks
/// meanwhile, comes to us as its parents die, for the next round.
void kill_below(const std::vector<pid_t>& roots, std::size_t limit);

/// The live processes among `roots` and everything below them (zombies and what is gone count as
/// nothing).
TreeScan scan_processes(std::vector<pid_t> roots, Measure measure = Measure::Count);

/// The live processes below `root`, itself not counted. None is reported only when none is left,
/// also while processes below fork and exit as it reads.
TreeScan scan_tree(pid_t root, Measure measure = Measure::Count);

}  // namespace zephrin::core::platform::detail
