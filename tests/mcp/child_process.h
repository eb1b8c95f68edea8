// A child program whose stdin and stdout are pipes to the test, spoken to line by line. Reads and
// writes give up after a generous deadline so a server that stops answering fails the test instead
// of hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace zephrin::test {

class ChildProcess {
 public:
  static constexpr int kDeadlineMs = 60'000;

  /// Starts `program` with `args`; `env` entries are added to (or replace in) the environment.
  /// With `stderr_path`, the child's stderr goes to that file.
  ChildProcess(const std::string& program, const std::vector<std::string>& args = {},
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::string& stderr_path = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const auto& [name, value] : env)
        if (entry.substr(0, entry.find('=')) == name) replaced = true;
      if (!replaced) env_strings.emplace_back(entry);
    }
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (!stderr_path.empty()) {
        int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, 2);
      }
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    close_stdin();
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }

  /// Writes all of `bytes`; false when the child stopped reading (or the deadline passed).
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{stdin_, POLLOUT, 0};
      if (::poll(&p, 1, kDeadlineMs) <= 0) return false;
      ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool write_line(std::string_view line) { return write(std::string(line) + "\n"); }

  /// Writes `bytes` until they are all written or the child takes nothing for `stall_ms`; how many
  /// bytes it took.
  std::size_t write_until_stalled(std::string_view bytes, int stall_ms) {
    int flags = ::fcntl(stdin_, F_GETFL);
    ::fcntl(stdin_, F_SETFL, flags | O_NONBLOCK);  // a write takes what fits, never blocks
    std::size_t taken = 0;
    while (taken < bytes.size()) {
      pollfd p{stdin_, POLLOUT, 0};
      if (::poll(&p, 1, stall_ms) <= 0) break;
      ssize_t n = ::write(stdin_, bytes.data() + taken, bytes.size() - taken);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      taken += static_cast<std::size_t>(n);
    }
    ::fcntl(stdin_, F_SETFL, flags);
    return taken;
  }

  /// The next line of the child's output without its newline; nullopt at its end (or deadline).
  std::optional<std::string> read_line() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, kDeadlineMs) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid() const { return pid_; }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  /// Waits for the child to end: its exit code, or 128 + the signal that ended it.
  int wait() {
    if (exit_code_) return *exit_code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

}  // namespace zephrin::test
