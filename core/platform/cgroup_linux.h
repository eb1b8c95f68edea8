// A job's own cgroup (version 2), where the system lets us make one below our own: the kernel then
// kills the job as a whole (cgroup.kill reaches a process in the middle of a fork too), says exactly
// when it is empty (cgroup.events), and, where the memory controller reaches it, keeps its peak
// memory (memory.peak). Root and a user's delegated subtree serve alike; where a step is refused the
// job goes without. The holder's side reads only a folder; the owner's makes and ends it.
// Internals of the job facility; not an interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/fd.h"

namespace zephrin::core::platform::detail {

/// The whole of a small kernel file (of /proc or a cgroup); nullopt when it cannot be opened.
std::optional<std::string> read_kernel_file(const std::string& path);

/// SIGKILL to every process in the cgroup and in those below it.
void kill_cgroup(const char* folder);

/// Freezes every process in the cgroup and below it, or thaws them; a process that joins a frozen
/// cgroup (one started in it, too) is frozen before it runs. A frozen process is killed all the same.
void freeze_cgroup(const char* folder, bool frozen);

/// Whether a live process is in the cgroup or below it; true when that cannot be read, as nothing
/// may then be taken for gone.
bool cgroup_populated(const char* folder);

/// Removes the cgroup and any below it (a job's child that ran jobs of its own, ended with it, leaves
/// theirs); false when one is still populated.
bool remove_cgroup(const char* folder);

/// The cgroup of one job, made below ours; removed (after a last kill) when dropped.
class JobCgroup {
 public:
  /// A new, empty cgroup for a job; nullopt where there is no cgroup v2 mount for us, or any step is
  /// refused.
  static std::optional<JobCgroup> make();

  JobCgroup(JobCgroup&& other) noexcept
      : folder_(std::move(other.folder_)), path_(std::move(other.path_)), memory_(other.memory_) {
    other.folder_.clear();
  }
  JobCgroup& operator=(JobCgroup&&) = delete;
  JobCgroup(const JobCgroup&) = delete;
  JobCgroup& operator=(const JobCgroup&) = delete;
  ~JobCgroup();

  const std::string& folder() const { return folder_; }

  /// Whether `pid` is in it (its joining could have been refused); also once it has exited.
  bool holds(pid_t pid) const;

  void kill() const { kill_cgroup(folder_.c_str()); }

  /// Its live processes: 0 exactly when it is empty.
  std::uint32_t live_processes() const;

  /// Whether the kernel keeps its peak memory (the memory controller reaches it).
  bool keeps_peak_memory() const { return memory_; }

  /// Its peak memory in bytes where the kernel keeps it.
  std::optional<std::uint64_t> peak_memory() const;

 private:
  JobCgroup(std::string folder, std::string path, bool memory)
      : folder_(std::move(folder)), path_(std::move(path)), memory_(memory) {}
  std::string folder_;
  std::string path_;  // as /proc/PID/cgroup names it
  bool memory_ = false;
};

}  // namespace zephrin::core::platform::detail
