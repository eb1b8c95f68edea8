// Runs the built zephrin_cli as a child and collects its exit code and both output streams.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/command.h"
#include "core/platform/process.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::test {

struct CliOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::filesystem::path cli_program() { return std::filesystem::path(ZEPHRIN_BINARY_DIR) / "cli" / "zephrin_cli"; }

/// Starts `command` with its output streams piped and collects both. They are drained together,
/// so a chatty child cannot block on a full pipe.
inline CliOutcome run_child(core::platform::Command command) {
  command.stdin_mode = core::platform::Stdio::Null;
  command.stdout_mode = core::platform::Stdio::Pipe;
  command.stderr_mode = core::platform::Stdio::Pipe;
  auto child = core::platform::spawn(command);
  CliOutcome outcome;
  if (!child) {
    ADD_FAILURE() << "cannot start " << command.program << ": " << child.error().text();
    return outcome;
  }
  pollfd fds[2] = {{child->stdout_pipe.get(), POLLIN, 0}, {child->stderr_pipe.get(), POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  auto status = child->wait();
  if (status) outcome.code = status->code;
  return outcome;
}

/// `zephrin_cli args...` with ZEPHRIN_HOME set to `home`, in `cwd` when given.
inline CliOutcome run_cli_child(const std::filesystem::path& home, std::vector<std::string> args,
                                std::optional<std::filesystem::path> cwd = std::nullopt) {
  core::platform::Command command;
  command.program = cli_program();
  command.args = std::move(args);
  command.set_env("ZEPHRIN_HOME", home.string());
  command.working_dir = std::move(cwd);
  return run_child(std::move(command));
}

/// One engine home shared by every case of a test program: the crates compile once.
class SharedCliHome : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("CARGO_BUILD_JOBS", "2", 0);
    home_ = new RustTestHome();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  /// Writes a script file into the temporary folder.
  static std::filesystem::path script(const std::string& name, const std::string& code) {
    const std::filesystem::path path = home_->temp() / name;
    write_file(path, code);
    return path;
  }
  inline static RustTestHome* home_ = nullptr;
};

}  // namespace zephrin::test
