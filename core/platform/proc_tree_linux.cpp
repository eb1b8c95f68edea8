#include "core/platform/proc_tree_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/platform/fd.h"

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

TreeScan scan_processes(std::vector<pid_t> pending) {
  static const long page_size = ::sysconf(_SC_PAGESIZE);
  TreeScan scan;
  char path[64];
  char buffer[1024];
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    // "pid (comm) state ...": comm may hold spaces and parentheses, so look after the last ')'.
    std::string_view stat = read_small_proc_file(path, buffer, sizeof buffer);
    auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') continue;  // a dead process has no children left
    ++scan.live;
    std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
    std::string_view statm = read_small_proc_file(path, buffer, sizeof buffer);
    if (auto space = statm.find(' '); space != std::string_view::npos) {
      std::uint64_t pages = 0;
      auto rss = statm.substr(space + 1);
      std::from_chars(rss.data(), rss.data() + rss.size(), pages);
      scan.rss_bytes += pages * static_cast<std::uint64_t>(page_size);
    }
    append_children(pid, pending);
  }
  return scan;
}

TreeScan scan_tree(pid_t root) {
  std::vector<pid_t> children;
  const bool listed = append_children(root, children);
  TreeScan scan = scan_processes(std::move(children));
  scan.root_listed = listed;
  return scan;
}

}  // namespace zephrin::core::platform::detail
