// Process trees read from /proc: whose children a process has, and how many live processes (and how
// much resident memory) lie below. Internals of the job facility; not an interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace zephrin::core::platform::detail {

/// Appends the children of every thread of `pid`; false when its threads could not be listed.
bool append_children(pid_t pid, std::vector<pid_t>& out);

/// Live processes and the sum of their resident sets.
struct TreeScan {
  std::uint32_t live = 0;
  std::uint64_t rss_bytes = 0;
  /// The root's children could be listed; without that, `live` says nothing.
  bool root_listed = false;
};

/// The live processes among `roots` and everything below them (zombies and what is gone count as
/// nothing).
TreeScan scan_processes(std::vector<pid_t> roots);

/// The live processes below `root`, itself not counted.
TreeScan scan_tree(pid_t root);

}  // namespace zephrin::core::platform::detail
