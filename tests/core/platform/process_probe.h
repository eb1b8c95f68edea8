// Test-side views of processes and descriptors, read from /proc independently of the code under test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform/command.h"

namespace zephrin::test {

inline core::platform::Command make_command(std::filesystem::path program, std::vector<std::string> args = {},
                                            std::optional<std::filesystem::path> working_dir = std::nullopt) {
  core::platform::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.working_dir = std::move(working_dir);
  return command;
}

struct ProcInfo {
  pid_t pid = 0;
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

inline std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    ProcInfo info;
    info.pid = std::stoi(name);
    rest >> info.state >> info.ppid >> info.pgrp;
    if (rest) out.push_back(info);
  }
  return out;
}

/// Processes of the group that are still alive (zombies are dead, whoever reaps them).
inline int live_in_group(pid_t group) {
  int n = 0;
  for (const auto& p : all_processes())
    if (p.pgrp == group && p.state != 'Z' && p.state != 'X') ++n;
  return n;
}

inline bool is_live(pid_t pid) {
  for (const auto& p : all_processes())
    if (p.pid == pid) return p.state != 'Z' && p.state != 'X';
  return false;
}

/// A value for the environment variable ZEPHRIN_TEST_TAG that no other test's processes carry.
inline std::string unique_tag(std::string_view what) {
  static int next = 0;
  return std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++next);
}

/// Our children, zombies included, apart from `except`.
inline std::set<pid_t> children_of_us(pid_t except = -1) {
  std::set<pid_t> out;
  for (const auto& p : all_processes())
    if (p.ppid == ::getpid() && p.pid != except) out.insert(p.pid);
  return out;
}

/// The peak resident set of a process (VmHWM) in bytes; 0 when it cannot be read.
inline std::uint64_t vm_hwm_bytes(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // "VmHWM:  1234 kB"
  return 0;
}

/// Live processes whose environment holds `entry` ("NAME=value"): a tag that a test gives its child,
/// which every process below it inherits, so that the test counts only its own processes.
inline std::vector<pid_t> live_tagged(const std::string& entry) {
  std::vector<pid_t> out;
  for (const auto& p : all_processes()) {
    if (p.state == 'Z' || p.state == 'X') continue;
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/environ", std::ios::binary);
    for (std::string variable; std::getline(in, variable, '\0');)
      if (variable == entry) {
        out.push_back(p.pid);
        break;
      }
  }
  return out;
}

/// Live processes whose environment holds ZEPHRIN_TEST_TAG=`tag`: what a test started, and
/// everything that inherited its environment, wherever it went.
inline std::vector<pid_t> tagged_processes(const std::string& tag) { return live_tagged("ZEPHRIN_TEST_TAG=" + tag); }

/// SIGKILL to the tagged processes until none is left (a chain that forks on replaces what dies), for
/// up to `limit`; whether none is left.
inline bool kill_tagged(const std::string& entry, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto live = live_tagged(entry);
    if (live.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    for (pid_t pid : live) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

/// The folder of the cgroup (version 2) that `pid` is in, where this process sees it mounted; empty
/// where there is no such mount.
inline std::string cgroup_folder_of(pid_t pid) {
  std::ifstream cgroup("/proc/" + std::to_string(pid) + "/cgroup");
  std::string line, path;
  while (std::getline(cgroup, line))
    if (line.rfind("0::/", 0) == 0) path = line.substr(3);
  std::ifstream mounts("/proc/self/mountinfo");
  while (!path.empty() && std::getline(mounts, line)) {
    if (line.find(" - cgroup2 ") == std::string::npos) continue;
    std::istringstream words(line);
    std::string skip, root, mount_point;
    words >> skip >> skip >> skip >> root >> mount_point;
    if (root == "/") return mount_point + (path == "/" ? "" : path);
  }
  return {};
}

/// Where cgroup v2 is mounted as this process sees it.
inline std::vector<std::string> cgroup2_mounts() {
  std::vector<std::string> out;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" - cgroup2 ") == std::string::npos) continue;
    std::istringstream words(line);
    std::string skip, mount_point;
    words >> skip >> skip >> skip >> skip >> mount_point;
    out.push_back(mount_point);
  }
  return out;
}

/// Whether the system lets us make a cgroup below ours, as a job does.
inline bool can_make_cgroup() {
  const std::string probe = cgroup_folder_of(::getpid()) + "/zephrin-test-probe-" + std::to_string(::getpid());
  return probe.front() == '/' && ::mkdir(probe.c_str(), 0755) == 0 && ::rmdir(probe.c_str()) == 0;
}

/// `command` run in a mount namespace of its own without cgroup v2's mounts, so its jobs get no
/// cgroup: the holder's reaping and ours alone end them. Needs root; where unshare is refused the
/// command fails with unshare's message on standard error.
inline std::vector<std::string> without_cgroups(std::vector<std::string> command) {
  std::string unmount;
  for (const auto& mount : cgroup2_mounts()) unmount += "umount -l '" + mount + "' && ";
  std::vector<std::string> out = {"unshare", "-m", "sh", "-c", unmount + "exec \"$@\"", "_"};
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

/// Whether a live process is held still: stopped by a signal ('T'), or in a frozen cgroup.
inline bool held_still(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  if (text[close + 2] == 'T') return true;
  const std::string folder = cgroup_folder_of(pid);
  std::ifstream events(folder + "/cgroup.events");
  for (std::string line; !folder.empty() && std::getline(events, line);)
    if (line == "frozen 1") return true;
  return false;
}

inline std::set<std::string> open_fds() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    out.insert(entry.path().filename().string() + " -> " + std::filesystem::read_symlink(entry.path(), ec).string());
  return out;
}

/// Polls `done` every 10 ms for up to `limit`; the result of the last poll.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

/// Reads until end of file; gives up (returning false) when nothing arrives for `limit`.
inline bool read_to_end(int fd, std::string& out, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  char buffer[4096];
  for (;;) {
    struct pollfd pfd {
      fd, POLLIN, 0
    };
    int ready = ::poll(&pfd, 1, static_cast<int>(limit.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

inline std::string read_to_end(int fd) {
  std::string out;
  read_to_end(fd, out);
  return out;
}

/// Reads one line (without its line feed); empty when none came within `limit`.
inline std::string read_line(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string line;
  char c;
  for (;;) {
    struct pollfd pfd {
      fd, POLLIN, 0
    };
    if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return line;
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// Kills what a test registered and is still alive, whatever way the test ended. (Only what is still
/// alive: a finished process's id may already belong to someone else.)
class KillOnExit {
 public:
  void group(pid_t g) { groups_.push_back(g); }
  void process(pid_t p) { pids_.push_back(p); }
  ~KillOnExit() {
    for (pid_t g : groups_)
      if (g > 0 && live_in_group(g) > 0) ::kill(-g, SIGKILL);
    for (pid_t p : pids_)
      if (p > 0 && is_live(p)) ::kill(p, SIGKILL);
  }

 private:
  std::vector<pid_t> groups_, pids_;
};

}  // namespace zephrin::test
