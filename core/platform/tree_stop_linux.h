// A job's processes stopped by signal, where the job has no cgroup to freeze: SIGSTOP to every
// process below its holder, and SIGCONT to the same processes later. Internals of the job facility;
// not an interface.
#pragma once

#include <sys/types.h>

#include <vector>

#include "core/platform/fd.h"

namespace zephrin::core::platform::detail {

class StoppedTree {
 public:
  /// Stops every live process below `root` (`root_pidfd` names it), and what they start before they
  /// have stopped; a process stopped already (by the job itself) is left as it is, unless `all_ours`:
  /// for a job in its start, whose processes a stop of its holder's group may have stopped already.
  void stop(pid_t root, int root_pidfd, bool all_ours = false);

  /// Continues what `stop` stopped, and only that.
  void resume();

 private:
  struct Member {
    pid_t pid;
    Fd pidfd;
    bool stopped_by_us;
  };
  const Member* find(pid_t pid) const;
  /// Waits, up to a bound, until every process stopped by us has stopped or ended.
  void wait_until_stopped() const;
  std::vector<Member> members_;
};

}  // namespace zephrin::core::platform::detail
