// Process trees read from /proc: whose children a process has, and how many live processes (and how
// much memory) lie below. Internals of the job facility; not an interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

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

/// The live processes among `roots` and everything below them (zombies and what is gone count as
/// nothing).
TreeScan scan_processes(std::vector<pid_t> roots, Measure measure = Measure::Count);

/// The live processes below `root`, itself not counted. None is reported only when none is left,
/// also while processes below fork and exit as it reads.
TreeScan scan_tree(pid_t root, Measure measure = Measure::Count);

}  // namespace zephrin::core::platform::detail
