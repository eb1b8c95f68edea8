// zephrin_cli as a child of the test, through the test harness for programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/command.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::test {

inline std::filesystem::path cli_program() { return std::filesystem::path(ZEPHRIN_BINARY_DIR) / "cli" / "zephrin_cli"; }

/// The command `zephrin_cli args...` with ZEPHRIN_HOME set to `home`, in `cwd` when given.
inline core::platform::Command cli_command(const std::filesystem::path& home, std::vector<std::string> args,
                                           std::optional<std::filesystem::path> cwd = std::nullopt) {
  core::platform::Command command;
  command.program = cli_program();
  command.args = std::move(args);
  command.set_env("ZEPHRIN_HOME", home.string());
  command.working_dir = std::move(cwd);
  return command;
}

/// `zephrin_cli args...` run to its end without input.
inline ChildOutcome run_cli_child(const std::filesystem::path& home, std::vector<std::string> args,
                                  std::optional<std::filesystem::path> cwd = std::nullopt) {
  return run_child(cli_command(home, std::move(args), std::move(cwd)));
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
