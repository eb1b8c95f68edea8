// zephrin_cli run and check when cargo fails without naming an error, or writes more errors than a
// run keeps: the command says that cargo exited with its code and shows the last lines it wrote.
// cargo is a stand-in in a cargo home of the test's own (the real one cannot be made to fail so).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/platform/command.h"
#include "tests/cli/cli_child.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// Writes the lines of the file "say" beside it, or with a file "flood" an error line, 1.4 million
// lines of noise (21 MB) and then its last line; exits with the code in the file "code". A build of
// the bin named in the file "spare" succeeds instead (so the warm-up build can pass).
constexpr std::string_view kFailingCargo = R"sh(#!/bin/sh
dir=$(dirname "$0")
if [ -f "$dir/spare" ] && [ "$3" = "$(cat "$dir/spare")" ]; then exit 0; fi
if [ -f "$dir/flood" ]; then
  echo 'error: the first words' >&2
  yes 'warning: noise' | head -n 1400000 >&2
  echo 'the last line' >&2
else
  printf '   Compiling s v0.1.0\nlast words one\nlast words two\n' >&2
fi
exit "$(cat "$dir/code")"
)sh";

TEST(CliCargoFailure, SaysWhatCodeCargoExitedWithAndItsLastLines) {
  const std::string said =
      "cargo exited with code 3; its last lines:\n   Compiling s v0.1.0\nlast words one\n"
      "last words two";
  struct Case {
    const char* name;
    std::string command;
    std::string spare;
    bool flood;
    // The whole message for a few lines; its start for a flood, which ends in its last line.
    std::string message;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"run, script build", "run", "s__warm", false, said, "did not compile"},
      {"run, crates", "run", "", false, said, "did not compile"},
      {"check", "check", "", false, said, "1 error(s), 0 warning(s)"},
      {"run, flood", "run", "s__warm", true, "cargo exited with code 101; its last lines:\nwarning: noise\n",
       "did not compile"},
      {"check, flood", "check", "", true, "cargo exited with code 101; its last lines:\nwarning: noise\n",
       "1 error(s), 0 warning(s)"},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ", text"));
      const TempDir temp;
      const fs::path bin = temp / "cargo-home" / "bin";
      fs::create_directories(bin);
      write_file(bin / "cargo", kFailingCargo);
      fs::permissions(bin / "cargo", fs::perms::owner_all);
      write_file(bin / "code", c.flood ? "101" : "3");
      if (!c.spare.empty()) write_file(bin / "spare", c.spare);
      if (c.flood) write_file(bin / "flood", "");
      write_file(temp / "fails.rs", "let x = 1;\nprintln!(\"{}\", x);\n");

      std::vector<std::string> args = {c.command};
      if (json) args.push_back("--json");
      args.push_back("fails.rs");
      core::platform::Command command = cli_command(temp / "home", args, temp.path());
      command.set_env("CARGO_HOME", (temp / "cargo-home").string());
      command.set_env("PATH", bin.string() + ":/usr/bin:/bin");
      command.stdin_mode = core::platform::Stdio::Null;
      const ChildOutcome outcome = run_child(std::move(command));
      EXPECT_EQ(outcome.code, 1) << outcome.err;

      std::string message;
      if (json) {
        const Json report = Json::parse(outcome.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << outcome.out.substr(0, 2000);
        if (c.command == "run") EXPECT_EQ(report["status"], "compile_error");
        else EXPECT_EQ(report["ok"], false);
        ASSERT_EQ(report["diagnostics"].size(), 1u) << outcome.out.substr(0, 2000);
        EXPECT_EQ(report["diagnostics"][0]["level"], "error");
        message = report["diagnostics"][0]["message"].get<std::string>();
      } else {
        EXPECT_NE(outcome.err.find(c.summary), std::string::npos) << outcome.err.substr(0, 2000);
        // The diagnostic's line up to the summary after it.
        const std::string lead = "fails.rs: error: ";
        const auto at = outcome.err.find(lead);
        ASSERT_NE(at, std::string::npos) << outcome.err.substr(0, 2000);
        const auto summary_at = outcome.err.rfind('\n', outcome.err.size() - 2);
        ASSERT_GT(summary_at, at);
        message = outcome.err.substr(at + lead.size(), summary_at - at - lead.size());
      }
      if (c.flood) {
        EXPECT_TRUE(message.starts_with(c.message)) << message.substr(0, 2000);
        EXPECT_TRUE(message.ends_with("\nwarning: noise\nthe last line")) << message.substr(0, 2000);
        EXPECT_EQ(message.find("the first words"), std::string::npos) << message.size();
      } else {
        EXPECT_EQ(message, c.message);
      }
    }
  }
}

}  // namespace
}  // namespace zephrin::test
