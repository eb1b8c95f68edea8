#include "core/platform/cgroup_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string_view>

namespace zephrin::core::platform::detail {

std::optional<std::string> read_kernel_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

namespace {

bool write_kernel_file(const std::string& path, std::string_view text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return false;
  ssize_t n;
  do n = ::write(fd.get(), text.data(), text.size());
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size());
}

/// Calls `each` with every line of `text`.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  while (!text.empty()) {
    auto end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

/// The word `index` (from 0) of a line split at spaces.
std::string_view word(std::string_view line, int index) {
  for (int i = 0; i < index; ++i) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

/// A path as mountinfo writes it: space, tab, line feed and backslash as three octal digits.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && text.size() - i >= 4) {
      int value = 0;
      if (std::from_chars(text.data() + i + 1, text.data() + i + 4, value, 8).ptr == text.data() + i + 4) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

/// The version 2 line of /proc/PID/cgroup, "0::/path": the path of that process's cgroup.
std::string cgroup_path_of(const std::string& pid) {
  std::string path;
  if (auto cgroups = read_kernel_file("/proc/" + pid + "/cgroup"))
    for_each_line(*cgroups, [&](std::string_view line) {
      if (line.starts_with("0::/")) path = line.substr(3);
    });
  return path;
}

struct OwnCgroup {
  std::string path;    // as /proc/PID/cgroup names it
  std::string folder;  // where it is mounted; empty where there is no cgroup v2 mount for us
};

OwnCgroup own_cgroup() {
  OwnCgroup out{.path = cgroup_path_of("self"), .folder = {}};
  auto mounts = read_kernel_file("/proc/self/mountinfo");
  if (out.path.empty() || !mounts) return out;
  const std::string& own = out.path;
  std::string& folder = out.folder;
  // "id parent dev root mount-point options [optional fields] - type source super-options"
  for_each_line(*mounts, [&](std::string_view line) {
    auto dash = line.find(" - ");
    if (!folder.empty() || dash == std::string_view::npos) return;
    if (word(line.substr(dash + 3), 0) != "cgroup2") return;
    const std::string root = unescape(word(line, 3)), mount_point = unescape(word(line, 4));
    // Our cgroup must lie inside what is mounted there (a cgroup namespace or bind mount may show a part).
    if (root == "/") folder = mount_point + (own == "/" ? "" : own);
    else if (own == root || own.starts_with(root + "/")) folder = mount_point + own.substr(root.size());
  });
  return out;
}

}  // namespace

void kill_cgroup(const char* folder) { (void)write_kernel_file(std::string(folder) + "/cgroup.kill", "1"); }

bool cgroup_populated(const char* folder) {
  auto events = read_kernel_file(std::string(folder) + "/cgroup.events");
  if (!events) return errno != ENOENT;
  bool populated = true;
  for_each_line(*events, [&](std::string_view line) {
    if (line.starts_with("populated ")) populated = line != "populated 0";
  });
  return populated;
}

bool remove_cgroup(const char* folder) {
  if (DIR* dir = ::opendir(folder)) {
    while (struct dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (entry->d_type == DT_DIR && name != "." && name != "..")
        (void)remove_cgroup((std::string(folder) + "/").append(name).c_str());
    }
    ::closedir(dir);
  }
  return ::rmdir(folder) == 0 || errno == ENOENT;
}

std::optional<JobCgroup> JobCgroup::make() {
  static const OwnCgroup parent = own_cgroup();
  static std::atomic<unsigned> made{0};
  if (parent.folder.empty()) return std::nullopt;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string name = "zephrin-job-" + std::to_string(::getpid()) + "-" + std::to_string(made.fetch_add(1));
    std::string folder = parent.folder + "/" + name;
    if (::mkdir(folder.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;  // left by an earlier process of our pid
      return std::nullopt;
    }
    // Without cgroup.kill (before Linux 5.14) the kernel cannot end the job as a whole.
    if (::access((folder + "/cgroup.kill").c_str(), W_OK) != 0) {
      (void)::rmdir(folder.c_str());
      return std::nullopt;
    }
    const bool memory = ::access((folder + "/memory.peak").c_str(), R_OK) == 0;
    return JobCgroup(std::move(folder), (parent.path == "/" ? "/" : parent.path + "/") + name, memory);
  }
  return std::nullopt;
}

JobCgroup::~JobCgroup() {
  if (folder_.empty()) return;
  if (remove_cgroup(folder_.c_str())) return;
  // Normally the holder has ended and removed it; one that was killed, or gave up waiting, left
  // that to us. Killed by the kernel, the processes are dying: only their exit is waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    kill();
    ::poll(nullptr, 0, 2);
  } while (cgroup_populated(folder_.c_str()) && std::chrono::steady_clock::now() < deadline);
  (void)remove_cgroup(folder_.c_str());
}

void freeze_cgroup(const char* folder, bool frozen) {
  (void)write_kernel_file(std::string(folder) + "/cgroup.freeze", frozen ? "1" : "0");
}

bool JobCgroup::holds(pid_t pid) const { return cgroup_path_of(std::to_string(pid)) == path_; }

std::uint32_t JobCgroup::live_processes() const {
  std::uint32_t live = 0;
  if (auto procs = read_kernel_file(folder_ + "/cgroup.procs"))
    for_each_line(*procs, [&](std::string_view line) { live += !line.empty(); });
  // cgroup.procs lists this cgroup alone; the count of a job's own jobs' processes is left out.
  if (live == 0 && cgroup_populated(folder_.c_str())) live = 1;
  return live;
}

std::optional<std::uint64_t> JobCgroup::peak_memory() const {
  if (!memory_) return std::nullopt;
  auto text = read_kernel_file(folder_ + "/memory.peak");
  std::uint64_t bytes = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), bytes).ec != std::errc()) return std::nullopt;
  return bytes;
}

}  // namespace zephrin::core::platform::detail
