#include "core/platform/proc_tree_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/platform/pidfd_linux.h"

namespace zephrin::core::platform::detail {
namespace {

/// Reads a small /proc file whole; empty when it is gone (the process ended meanwhile).
std::string_view read_small_proc_file(const char* path, char* buffer, std::size_t size) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd.get(), buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {buffer, got};
}

}  // namespace

bool append_children(pid_t pid, std::vector<pid_t>& out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* tasks = ::opendir(path);
  if (!tasks) return false;
  char buffer[4096];
  while (struct dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] < '1' || task->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%d/task/%.20s/children", pid, task->d_name);
    std::string_view rest = read_small_proc_file(path, buffer, sizeof buffer);
    while (!rest.empty()) {
      auto space = rest.find(' ');
      auto word = rest.substr(0, space);
      pid_t child = 0;
      if (std::from_chars(word.data(), word.data() + word.size(), child).ec == std::errc() && child > 0)
        out.push_back(child);
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  ::closedir(tasks);
  return true;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  char path[64];
  char buffer[1024];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so look after the last ')'.
  std::string_view stat = read_small_proc_file(path, buffer, sizeof buffer);
  auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return std::nullopt;
  ProcessStat out{.state = stat[close + 2], .parent = 0};
  if (close + 4 < stat.size()) {
    const std::string_view rest = stat.substr(close + 4);
    std::from_chars(rest.data(), rest.data() + rest.size(), out.parent);
  }
  return out;
}

/// The proportional set size of a live process in bytes; its resident set where smaps_rollup is
/// hidden from us (a program that changed its user, say).
std::uint64_t memory_of(pid_t pid) {
  static const long page_size = ::sysconf(_SC_PAGESIZE);
  char path[64];
  char buffer[1024];
  std::snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  std::string_view rollup = read_small_proc_file(path, buffer, sizeof buffer);
  // "...\nRss:  1234 kB\nPss:  567 kB\n..."
  if (auto at = rollup.find("\nPss:"); at != std::string_view::npos) {
    auto digits = rollup.substr(at + 5);
    digits.remove_prefix(std::min(digits.find_first_not_of(' '), digits.size()));
    std::uint64_t kib = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), kib).ec == std::errc()) return kib * 1024;
  }
  std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
  std::string_view statm = read_small_proc_file(path, buffer, sizeof buffer);
  std::uint64_t pages = 0;
  if (auto space = statm.find(' '); space != std::string_view::npos) {
    auto rss = statm.substr(space + 1);
    std::from_chars(rss.data(), rss.data() + rss.size(), pages);
  }
  return pages * static_cast<std::uint64_t>(page_size);
}

bool pidfd_ended(int pidfd) {
  struct pollfd pfd {
    pidfd, POLLIN, 0
  };
  return ::poll(&pfd, 1, 0) != 0;
}

Fd open_child(pid_t parent, int parent_pidfd, pid_t child, char& state) {
  Fd pidfd(pidfd_open(child));
  if (!pidfd) return {};
  const auto stat = process_stat(child);
  // Both alive after the read: it was this very process, and the parent's child.
  if (!stat || stat->parent != parent || stat->state == 'Z' || stat->state == 'X' || pidfd_ended(pidfd.get()) ||
      pidfd_ended(parent_pidfd))
    return {};
  state = stat->state;
  return pidfd;
}

void kill_below(const std::vector<pid_t>& roots, std::size_t limit) {
  std::vector<Fd> found;
  found.reserve(limit);
  std::vector<std::pair<pid_t, int>> parents;
  for (pid_t root : roots) parents.emplace_back(root, -1);
  std::vector<pid_t> children;
  for (std::size_t next = 0; next < parents.size() && found.size() < limit; ++next) {
    const auto [parent, parent_pidfd] = parents[next];
    children.clear();
    (void)append_children(parent, children);
    for (pid_t child : children) {
      if (found.size() == limit) break;
      char state = 0;
      if (Fd pidfd = open_child(parent, parent_pidfd, child, state)) {
        parents.emplace_back(child, pidfd.get());
        found.push_back(std::move(pidfd));
      }
    }
  }
  for (const Fd& pidfd : found) (void)pidfd_send_signal(pidfd.get(), SIGKILL);
}

TreeScan scan_processes(std::vector<pid_t> pending, Measure measure) {
  TreeScan scan;
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    const auto stat = process_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x')
      continue;  // a dead process has no children left
    ++scan.live;
    if (measure == Measure::Memory) scan.memory_bytes += memory_of(pid);
    append_children(pid, pending);
  }
  return scan;
}

TreeScan scan_tree(pid_t root, Measure measure) {
  for (;;) {
    std::vector<pid_t> children;
    const bool listed = append_children(root, children);
    TreeScan scan = scan_processes(children, measure);
    scan.root_listed = listed;
    if (scan.live > 0 || !listed) return scan;
    // All dead: but one may have forked and died after the root's children were read, handing the
    // new process to the root (a reaper) unseen. It does so before it dies, so a second read of the
    // root's children, taken after, shows it; a list of the same dead children settles it.
    std::vector<pid_t> again;
    (void)append_children(root, again);
    std::sort(children.begin(), children.end());
    if (std::all_of(again.begin(), again.end(),
                    [&](pid_t pid) { return std::binary_search(children.begin(), children.end(), pid); }))
      return scan;
  }
}

}  // namespace zephrin::core::platform::detail
