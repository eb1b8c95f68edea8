// Runs the real cargo in a test, against Debian's packaged crates through the test cargo home.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/file_text.h"

namespace zephrin::test {

struct CargoResult {
  int status = -1;     ///< cargo's exit code, -1 when it did not exit normally
  std::string output;  ///< standard output
  std::string errors;  ///< standard error
};

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// `cargo {args}` in `folder` with CARGO_HOME set to the test cargo home; `target_dir` (when not
/// empty) becomes CARGO_TARGET_DIR.
inline CargoResult run_cargo(const std::filesystem::path& folder, const std::string& args,
                             const std::filesystem::path& target_dir = {}) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const std::string bin = env("HOME") + "/.cargo/bin";
  const std::filesystem::path errors = folder.parent_path() / (folder.filename().string() + ".cargo-stderr");
  std::string command = "cd " + shell_quoted(folder.string()) +
                        " && env CARGO_HOME=" + shell_quoted(ZEPHRIN_TEST_CARGO_HOME) +
                        " PATH=" + shell_quoted(bin + ":" + env("PATH"));
  if (!target_dir.empty()) command += " CARGO_TARGET_DIR=" + shell_quoted(target_dir.string());
  command += " " + shell_quoted(bin + "/cargo") + " " + args + " 2>" + shell_quoted(errors.string()) + " </dev/null";
  CargoResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.errors = read_file(errors);
  std::filesystem::remove(errors);
  return result;
}

/// What `program`, started with no arguments, wrote to its standard output.
inline std::string output_of(const std::filesystem::path& program) {
  std::string out;
  FILE* pipe = ::popen(shell_quoted(program.string()).c_str(), "r");
  if (!pipe) return "(could not start)";
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace zephrin::test
