// The one harness for tests that start a program: its standard output and error are piped and
// drained together (so a chatty child never blocks on a full pipe), its input is a pipe the test
// writes to and closes, or the null device. Waits for output give up after a deadline, so a program
// that stops answering fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/command.h"
#include "core/platform/process.h"

namespace zephrin::test {

/// How a program ended and everything it wrote.
struct ChildOutcome {
  int code = -1;  ///< exit code, or 128 + the signal that ended it
  int signal = 0;
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  static constexpr std::chrono::milliseconds kDeadline{60'000};

  /// Starts `command`; its stdout and stderr become pipes, its stdin too unless the command asks
  /// for the null device. A program that cannot start fails the test, and the object is then empty.
  explicit ChildProcess(core::platform::Command command);
  /// `program args...` with `env` set on top of ours, in `cwd` when given.
  ChildProcess(const std::filesystem::path& program, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env = {},
               std::optional<std::filesystem::path> cwd = std::nullopt);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills a program that still runs.
  ~ChildProcess() = default;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] pid_t pid() const { return child_.pid(); }

  /// Writes all of `bytes` to the program's input; false when it stopped reading.
  bool write(std::string_view bytes);
  bool write_line(std::string_view line) { return write(std::string(line) + "\n"); }
  /// Writes `bytes` until they are all written or the program takes nothing for `stall`; how many
  /// bytes it took.
  std::size_t write_until_stalled(std::string_view bytes, std::chrono::milliseconds stall);
  void close_stdin() { child_.stdin_pipe.reset(); }
  /// Stops reading the program's output, as a reader that went away does (`head` after its lines).
  void close_stdout() {
    child_.stdout_pipe.reset();
    out_open_ = false;
  }

  /// The next line of standard output without its line feed; nullopt at its end or after `deadline`
  /// without one.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline = kDeadline);
  /// Reads until standard output (from the start) holds `part`; false when it ended first.
  bool read_until(std::string_view part, std::optional<std::chrono::milliseconds> deadline = std::nullopt);

  /// Everything the program wrote so far, lines already read included.
  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

  /// Closes the input, reads both streams to their end and waits for the program.
  ChildOutcome finish();

 private:
  // One round of waiting on both streams; false once both have ended or `timeout_ms` passed.
  bool read_some(int timeout_ms);

  core::platform::Child child_;
  bool started_ = false;
  std::string out_;
  std::size_t out_taken_ = 0;  // bytes of out_ already returned as lines
  std::string err_;
  bool out_open_ = false;
  bool err_open_ = false;
};

/// Runs `command` with no input to its end.
ChildOutcome run_child(core::platform::Command command);

}  // namespace zephrin::test
