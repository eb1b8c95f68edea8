// zephrin_cli run and check when cargo fails without naming an error, or writes more errors than a
// run keeps: the command says that cargo exited with its code and shows the last lines it wrote, or
// cargo's own error line, and says when a part of what cargo wrote is left out. cargo is a stand-in
// in a cargo home of the test's own where the real one cannot be made to fail so; a build script
// that floods cargo's standard error runs under the real one.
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

// Writes the lines of the file "say" beside it, or with a file "flood" 1.4 million lines of noise
// (21 MB) and its last line, with an error line first ("flood" holds "first") or just before the
// last line ("last"); exits with the code in the file "code". A build of the bin named in the file
// "spare" succeeds instead (so the warm-up build can pass).
constexpr std::string_view kFailingCargo = R"sh(#!/bin/sh
dir=$(dirname "$0")
if [ -f "$dir/spare" ] && [ "$3" = "$(cat "$dir/spare")" ]; then exit 0; fi
if [ -f "$dir/flood" ]; then
  [ "$(cat "$dir/flood")" = first ] && echo 'error: the first words' >&2
  yes 'warning: noise' | head -n 1400000 >&2
  [ "$(cat "$dir/flood")" = last ] && echo 'error: the late words' >&2
  echo 'the last line' >&2
else
  printf '   Compiling s v0.1.0\nlast words one\nlast words two\n' >&2
fi
exit "$(cat "$dir/code")"
)sh";

/// The message of the one diagnostic that `command` printed, in text or as JSON.
std::string the_diagnostic(const ChildOutcome& outcome, const std::string& command, bool json,
                           const std::string& script, const std::string& summary) {
  if (json) {
    const Json report = Json::parse(outcome.out, nullptr, false);
    if (!report.is_object()) {
      ADD_FAILURE() << outcome.out.substr(0, 2000);
      return "";
    }
    if (command == "run") EXPECT_EQ(report["status"], "compile_error");
    else EXPECT_EQ(report["ok"], false);
    if (report["diagnostics"].size() != 1u) {
      ADD_FAILURE() << outcome.out.substr(0, 2000);
      return "";
    }
    EXPECT_EQ(report["diagnostics"][0]["level"], "error");
    return report["diagnostics"][0]["message"].get<std::string>();
  }
  EXPECT_NE(outcome.err.find(summary), std::string::npos) << outcome.err.substr(0, 2000);
  // The diagnostic's line up to the summary after it.
  const std::string lead = script + ": error: ";
  const auto at = outcome.err.find(lead);
  const auto summary_at = outcome.err.rfind('\n', outcome.err.size() - 2);
  if (at == std::string::npos || summary_at <= at) {
    ADD_FAILURE() << outcome.err.substr(0, 2000);
    return "";
  }
  return outcome.err.substr(at + lead.size(), summary_at - at - lead.size());
}

TEST(CliCargoFailure, SaysWhatCodeCargoExitedWithAndItsLastLines) {
  const std::string said =
      "cargo exited with code 3; its last lines:\n   Compiling s v0.1.0\nlast words one\n"
      "last words two";
  struct Case {
    const char* name;
    std::string command;
    std::string spare;
    std::string flood;
    // The whole message for a few lines; its start for a flood, which ends in its last line.
    std::string message;
    std::string summary;
  };
  const std::string noise_left_out = "warning: noise\n(cargo wrote more than 8 MiB of errors; ";
  const std::vector<Case> cases = {
      {"run, script build", "run", "s__warm", "", said, "did not compile"},
      {"run, crates", "run", "", "", said, "did not compile"},
      {"check", "check", "", "", said, "1 error(s), 0 warning(s)"},
      {"run, flood", "run", "s__warm", "-",
       "cargo exited with code 101 (a part of what cargo wrote is left out); its last lines:\nwarning: noise\n",
       "did not compile"},
      {"check, flood", "check", "", "-",
       "cargo exited with code 101 (a part of what cargo wrote is left out); its last lines:\nwarning: noise\n",
       "1 error(s), 0 warning(s)"},
      // cargo's error line before the flood leads the message, and the line that tells of the part
      // left out follows in it.
      {"run, flood after an error", "run", "s__warm", "first", "the first words\nwarning: noise\n", "did not compile"},
      {"check, flood after an error", "check", "", "first", "the first words\nwarning: noise\n",
       "1 error(s), 0 warning(s)"},
      // An error line after the part left out leads the message, which ends by saying so.
      {"run, error after a flood", "run", "s__warm", "last",
       "the late words\nthe last line\n(a part of what cargo wrote is left out)", "did not compile"},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ", text"));
      const TempDir temp;
      const fs::path bin = temp / "cargo-home" / "bin";
      fs::create_directories(bin);
      write_file(bin / "cargo", kFailingCargo);
      fs::permissions(bin / "cargo", fs::perms::owner_all);
      write_file(bin / "code", c.flood.empty() ? "3" : "101");
      if (!c.spare.empty()) write_file(bin / "spare", c.spare);
      if (!c.flood.empty()) write_file(bin / "flood", c.flood);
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

      const std::string message = the_diagnostic(outcome, c.command, json, "fails.rs", c.summary);
      if (c.flood == "last") {
        EXPECT_TRUE(message == c.message) << message.substr(0, 2000);
      } else if (!c.flood.empty()) {
        EXPECT_TRUE(message.starts_with(c.message)) << message.substr(0, 2000);
        EXPECT_TRUE(message.ends_with("\nwarning: noise\nthe last line")) << message.substr(0, 2000);
        if (c.flood == "first") {
          EXPECT_NE(message.find(noise_left_out), std::string::npos) << message.size();
        }
        EXPECT_LE(message.size(), std::size_t{9} << 20);
      } else {
        EXPECT_EQ(message, c.message);
      }
    }
  }
}

// A real build script that writes 10 MB to its standard error and fails: cargo names it in its first
// error line and then relays all it wrote. Both run and check keep that line, show the rest from a
// whole line on, and say that a part is left out.
class CliCargoFlood : public SharedCliHome {};

TEST_F(CliCargoFlood, KeepsCargosErrorLineBeforeABuildScriptsFlood) {
  const fs::path crate = home_->temp() / "stderr_flood";
  fs::create_directories(crate / "src");
  write_file(crate / "Cargo.toml", "[package]\nname = \"stderr_flood\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  write_file(crate / "src" / "lib.rs", "");
  const std::string noise = "noise from the build script, written to fill cargo's standard error";
  write_file(crate / "build.rs",
             "use std::io::Write;\n"
             "fn main() {\n"
             "    let mut err = std::io::stderr().lock();\n"
             "    for _ in 0..(10_000_000 / 69) {\n"
             "        err.write_all(b\"" +
                 noise +
                 "\\n\").unwrap();\n"
                 "    }\n"
                 "    std::process::exit(1);\n"
                 "}\n");
  write_file(home_->temp() / "cb_flood.rs",
             "//! ```cargo\n//! [dependencies]\n//! stderr_flood = { path = \"stderr_flood\" }\n//! "
             "```\nprintln!(\"never\");\n");

  for (const std::string command : {"run", "check"}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(command + (json ? ", --json" : ", text"));
      std::vector<std::string> args = {command};
      if (json) args.push_back("--json");
      args.push_back("cb_flood.rs");
      const ChildOutcome outcome = run_cli_child(home_->home(), args, home_->temp().path());
      EXPECT_EQ(outcome.code, 1) << outcome.err.substr(0, 2000);
      const std::string message = the_diagnostic(outcome, command, json, "cb_flood.rs",
                                                 command == "run" ? "did not compile" : "1 error(s), 0 warning(s)");
      EXPECT_TRUE(message.starts_with("failed to run custom build command for `stderr_flood v0.1.0 ("))
          << message.substr(0, 2000);
      EXPECT_LE(message.size(), std::size_t{9} << 20);
      // After the line that says a part is left out, every line of the build script's is whole
      // (cargo's own lines may stand among them).
      const std::size_t mark = message.find("\n(cargo wrote more than 8 MiB of errors; ");
      ASSERT_NE(mark, std::string::npos) << message.substr(0, 2000);
      std::string_view rest = std::string_view(message).substr(message.find('\n', mark + 1) + 1);
      std::size_t noise_lines = 0;
      for (std::size_t at = 0; !rest.empty(); ++at) {
        const std::size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        if (line.starts_with(' ')) {
          ASSERT_EQ(line, "  " + noise) << "line " << at;
          ++noise_lines;
        }
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
      }
      EXPECT_GT(noise_lines, 1000u);
    }
  }
}

}  // namespace
}  // namespace zephrin::test
