// zephrin_cli run, check and fmt when cargo or rustfmt is killed (an out-of-memory kill, a crash):
// the command fails as it would for any failed build or format, and says which tool was ended by
// which signal. The tools are stand-ins in a cargo home of the test's own that kill themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/command.h"
#include "tests/cli/cli_child.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;

// Kills itself with the signal in the file "signal" beside it; a build of the bin named in the file
// "spare" succeeds instead (so the warm-up build can pass and the script's own build be killed).
constexpr std::string_view kSelfKiller = R"sh(#!/bin/sh
dir=$(dirname "$0")
ulimit -c 0
if [ -f "$dir/spare" ] && [ "$3" = "$(cat "$dir/spare")" ]; then exit 0; fi
kill -s "$(cat "$dir/signal")" $$
)sh";

TEST(CliKilledTool, SaysWhichToolWasEndedByWhichSignal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string signal;
    // The bin whose build succeeds; empty kills every call.
    std::string spare;
    std::string message;
    // Also in standard error (the command's summary), or empty.
    std::string also;
  };
  const std::vector<Case> cases = {
      {"run, crates killed",
       {"run", "killed.rs"},
       "KILL",
       "",
       "cargo was ended by signal 9 (SIGKILL)",
       "did not compile"},
      {"run, script build crashes",
       {"run", "killed.rs"},
       "SEGV",
       "s__warm",
       "cargo was ended by signal 11 (SIGSEGV)",
       "did not compile"},
      {"check, killed",
       {"check", "killed.rs"},
       "KILL",
       "",
       "cargo was ended by signal 9 (SIGKILL)",
       "1 error(s), 0 warning(s)"},
      {"check, crashes",
       {"check", "killed.rs"},
       "SEGV",
       "",
       "cargo was ended by signal 11 (SIGSEGV)",
       "1 error(s), 0 warning(s)"},
      {"fmt, killed", {"fmt", "killed.rs"}, "KILL", "", "rustfmt was ended by signal 9 (SIGKILL)", ""},
      {"fmt, crashes", {"fmt", "killed.rs"}, "SEGV", "", "rustfmt was ended by signal 11 (SIGSEGV)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir temp;
    const fs::path bin = temp / "cargo-home" / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"cargo", "rustfmt"}) {
      write_file(bin / tool, kSelfKiller);
      fs::permissions(bin / tool, fs::perms::owner_all);
    }
    write_file(bin / "signal", c.signal);
    if (!c.spare.empty()) write_file(bin / "spare", c.spare);
    write_file(temp / "killed.rs", "let x = 1;\nprintln!(\"{}\", x);\n");

    core::platform::Command command = cli_command(temp / "home", c.args, temp.path());
    command.set_env("CARGO_HOME", (temp / "cargo-home").string());
    command.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    command.stdin_mode = core::platform::Stdio::Null;
    const ChildOutcome outcome = run_child(std::move(command));

    EXPECT_EQ(outcome.code, 1) << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    if (!c.also.empty()) {
      EXPECT_NE(outcome.err.find(c.also), std::string::npos) << outcome.err;
    }
    if (c.args[0] == "fmt") {
      EXPECT_EQ(outcome.err, c.message + "\n");
      EXPECT_EQ(outcome.out, "");
    }
  }
}

}  // namespace
}  // namespace zephrin::test
