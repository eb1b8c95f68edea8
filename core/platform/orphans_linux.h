// The orphans this program adopts. A job's holder is the reaper of the orphans below it; a holder
// that is killed (a script can kill its parent) would hand them to init, where they live on. This
// program is a reaper too, so they come to us instead and the job ends them. The children we start
// ourselves are noted, so that what we wait for is never reaped or killed as an orphan. Internals
// of the job facility; not an interface.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace zephrin::core::platform::detail {

/// Makes this program the reaper of the orphans below it; once, before its first job starts.
void adopt_orphans();

/// Held from before a child of ours is started until it is noted, so that no sweep in between takes
/// it for an orphan.
std::unique_lock<std::mutex> own_children_lock();
/// Notes `pid` as a child we started; with the lock held.
void note_own_child(pid_t pid);
/// Forgets `pid`, once it has been reaped.
void forget_own_child(pid_t pid);

struct OrphanSweep {
  std::uint32_t live = 0;  ///< live orphans and the processes below them
  bool any = false;        ///< an orphan was there, alive or dead
};

/// SIGKILL to every adopted orphan (and to a group it leads), and reaps those already dead. Their
/// children come to us as they die, for the next sweep.
OrphanSweep end_orphans();

/// Sweeps until no orphan is left, or gives up after `limit`.
void end_orphans_within(std::chrono::milliseconds limit);

}  // namespace zephrin::core::platform::detail
