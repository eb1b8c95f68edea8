/*
 * Starts a program with piped streams and collects what it writes. The reading methods go through
 * read_some, which appends to out_ and err_ and clears a stream's open flag at its end. Nothing is
 * removed from these buffers; out_taken_ only marks how far read_line has got, so finish can still
 * return the complete output.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <gtest/gtest.h>

#include "core/platform/file.h"

namespace zephrin::test {

ChildProcess::ChildProcess(core::platform::Command command) {
  // Any mode other than Null is replaced, so a command set to inherit our input gets a pipe too.
  if (command.stdin_mode != core::platform::Stdio::Null) command.stdin_mode = core::platform::Stdio::Pipe;
  command.stdout_mode = core::platform::Stdio::Pipe;
  command.stderr_mode = core::platform::Stdio::Pipe;
  core::platform::ignore_sigpipe();  // a program that stops reading is a failed write, not our death
  auto child = core::platform::spawn(command);
  if (!child) {
    // Returning here leaves started_ and both open flags false, so reads end at once and finish
    // returns the default outcome with code -1.
    ADD_FAILURE() << "cannot start " << command.program << ": " << child.error().text();
    return;
  }
  child_ = std::move(*child);
  started_ = out_open_ = err_open_ = true;
}

// The lambda runs at once to build the command that the delegated constructor needs, so it can
// move out of the parameters by reference.
ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env,
                           std::optional<std::filesystem::path> cwd)
    : ChildProcess([&] {
        core::platform::Command command;
        command.program = program;
        command.args = std::move(args);
        for (auto& [name, value] : env) command.set_env(std::move(name), std::move(value));
        command.working_dir = std::move(cwd);
        return command;
      }()) {}

// The deadline applies to each wait for room, not to the whole text: it starts afresh after every
// partial write.
bool ChildProcess::write(std::string_view bytes) {
  if (!child_.stdin_pipe) return false;
  while (!bytes.empty()) {
    pollfd p{child_.stdin_pipe.get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(kDeadline.count())) <= 0) return false;
    auto written = core::platform::write_available(child_.stdin_pipe.get(), bytes);
    if (!written) return false;
    bytes.remove_prefix(*written);
  }
  return true;
}

std::size_t ChildProcess::write_until_stalled(std::string_view bytes, std::chrono::milliseconds stall) {
  if (!child_.stdin_pipe) return 0;
  const int fd = child_.stdin_pipe.get();
  // The old flags are kept to be restored at the end, so later writes find the pipe as it was.
  // Without O_NONBLOCK, a write larger than the free room could sleep although poll reported the
  // pipe writable.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);  // a write takes what fits and never blocks
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    pollfd p{child_.stdin_pipe.get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(stall.count())) <= 0) break;
    auto written = core::platform::write_available(child_.stdin_pipe.get(), bytes.substr(taken));
    if (!written) break;
    taken += *written;
  }
  ::fcntl(fd, F_SETFL, flags);
  return taken;
}

// Polls both streams together, so neither pipe can fill up unread while we wait on the other. An
// ended stream is passed as -1, which poll ignores.
bool ChildProcess::read_some(int timeout_ms) {
  if (!out_open_ && !err_open_) return false;
  std::array<pollfd, 2> fds{
      {{out_open_ ? child_.stdout_pipe.get() : -1, POLLIN, 0}, {err_open_ ? child_.stderr_pipe.get() : -1, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  // An interrupted wait counts as a round without data, so callers go round again.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  std::array<char, 65536> buffer;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    // A hang-up also sets revents; the read then returns 0 once the pipe is empty, which marks the
    // stream as ended.
    const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) (i == 0 ? out_ : err_).append(buffer.data(), static_cast<std::size_t>(n));
    else (i == 0 ? out_open_ : err_open_) = false;
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds deadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Searching before checking the stream lets buffered lines come out after it has ended. With
    // "ab\ncd\n" the first call finds the line feed at 2, returns "ab" and sets out_taken_ to 3. A
    // last line without a line feed is never returned, but stays in out_.
    if (const auto nl = out_.find('\n', out_taken_); nl != std::string::npos) {
      std::string line = out_.substr(out_taken_, nl - out_taken_);
      out_taken_ = nl + 1;
      return line;
    }
    // Recomputed each round, since output on standard error also wakes read_some and must not
    // extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (!out_open_ || left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return std::nullopt;
  }
}

bool ChildProcess::read_until(std::string_view part, std::optional<std::chrono::milliseconds> deadline) {
  const auto give_up =
      deadline ? std::chrono::steady_clock::now() + *deadline : std::chrono::steady_clock::time_point::max();
  // Searches from the start, so text already returned by read_line also matches, and out_taken_
  // does not move.
  while (out_.find(part) == std::string::npos) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<int>(left.count());
    }
    if (!out_open_ || !read_some(timeout_ms)) return false;
  }
  return true;
}

ChildOutcome ChildProcess::finish() {
  ChildOutcome outcome;
  if (!started_) return outcome;
  // The order matters: a program that reads its input to the end exits only after the close, and
  // one still writing could block on a full pipe if we waited for it before draining.
  close_stdin();
  while (read_some(-1)) {
  }
  auto status = child_.wait();
  if (status) {
    outcome.code = status->code;
    outcome.signal = status->signal;
  }
  outcome.out = out_;
  outcome.err = err_;
  return outcome;
}

ChildOutcome run_child(core::platform::Command command) {
  command.stdin_mode = core::platform::Stdio::Null;
  return ChildProcess(std::move(command)).finish();
}

}  // namespace zephrin::test
