// Runs and checks against a stand-in cargo, for the ways a run or a check ends before or without
// the compiler's word: a build workspace or bin source that cannot be written, a cargo that cannot
// be started or is killed, a build that succeeds without a program or with one that cannot start,
// and failures that only cargo's own error text explains. Each case gets a fresh home.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/async/runtime.h"
#include "core/crate_sets/bin_names.h"
#include "core/engine/check.h"
#include "core/engine/run_pipeline.h"
#include "core/engine/script_setup.h"
#include "core/platform/process.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The stand-in: the warm-up build ("--bin s__warm") runs the shell text in "warm", every other build
// the text in "build"; both end with exit code 0 when their text does not exit first.
constexpr std::string_view kFakeCargo = R"sh(#!/bin/sh
dir=$(dirname "$0")
bin=$3
ulimit -c 0
if [ "$bin" = s__warm ]; then
  [ -f "$dir/warm" ] && . "$dir/warm"
  exit 0
fi
[ -f "$dir/build" ] && . "$dir/build"
exit 0
)sh";

// One compiler message of the script's bin at line `line` of its bin source (line 1 is generated).
std::string compiler_message(std::string_view text, int line) {
  return fmt::format(R"(echo '{{"reason":"compiler-message","target":{{"name":"'$bin'"}},"message":{{"message":"{}",)"
                     R"("level":"error","spans":[{{"file_name":"src/bin/'$bin'.rs","line_start":{},"line_end":{},)"
                     R"("column_start":1,"column_end":2,"is_primary":true}}],"children":[]}}}}')"
                     "\n",
                     text, line, line);
}

std::string artifact(std::string_view executable) {
  return fmt::format(R"(echo '{{"reason":"compiler-artifact","target":{{"name":"'$bin'"}},"executable":"{}"}}')"
                     "\n",
                     executable);
}

constexpr const char* kCargoErrorText = "echo 'error: could not compile `s` (bin) due to an earlier error' >&2\n";
constexpr const char* kCargoError = "could not compile `s` (bin) due to an earlier error";

std::vector<std::string> messages_of(const std::vector<ScriptDiagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) out.push_back(d.message);
  return out;
}

// A fresh engine home whose cargo is the stand-in, for the life of the object.
struct FakeCargoHome {
  FakeCargoHome() {
    platform::ignore_sigpipe();
    fs::create_directories(bin);
    write_file(bin / "cargo", kFakeCargo);
    fs::permissions(bin / "cargo", fs::perms::owner_all);
  }

  void warm_does(const std::string& shell) const { write_file(bin / "warm", shell); }
  void build_does(const std::string& shell) const { write_file(bin / "build", shell); }
  const fs::path& home() const { return engine.home(); }

  RunReport run(const std::string& code) {
    RunRequest request;
    request.name = "faults";
    request.file_name = "script.rs";
    request.code = code;
    request.capture = true;
    return runtime.block_on(engine.run(std::move(request), async::CancellationToken(), nullptr));
  }
  CheckReport check(const std::string& code) {
    return runtime.block_on(run_check(engine, "faults", "script.rs", code, {}, Clippy::No));
  }

  test::TempDir temp;
  fs::path bin = temp / "cargo-home" / "bin";
  test::ScopedEnv cargo_home{"CARGO_HOME", (temp / "cargo-home").string()};
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  Engine engine{temp / "home", Settings{}};
  async::Runtime runtime{2};
};

const std::string kStatements = "println!(\"x\");\n";

// The runs that end with an Error status of their own text, before any program ran.
TEST(BuildFailures, RunsThatEndInAnErrorSayWhy) {
  struct Case {
    const char* name;
    std::function<void(FakeCargoHome&)> arrange;
    // The whole text, or its start when a cause follows.
    std::string text;
    bool with_cause;
    // A report made afresh has no mode and no total time.
    bool fresh;
  };
  const std::vector<Case> cases = {
      {"workspace cannot be written",
       [](FakeCargoHome& t) { write_file(t.home() / "work", "a file where the sets' folder goes"); },
       "could not write the build workspace: ", true, true},
      {"bin source cannot be written",
       [](FakeCargoHome& t) {
         // A folder where the script's bin source goes: no write can replace it.
         auto analysed = analyse_script(t.engine, std::string("faults"), kStatements);
         ASSERT_TRUE(analysed.wrapped);
         auto set = prepare_crate_set(t.engine, t.engine.settings_snapshot(),
                                      t.engine.script_folder(std::string("faults")), analysed.wrapped->header);
         ASSERT_TRUE(set) << set.error().text();
         fs::create_directories(crate_set_bin_path(set->folder, script_bin_name("faults")));
       },
       "could not write the script: ", true, true},
      {"cargo cannot be started for the crates",
       [](FakeCargoHome& t) { fs::permissions(t.bin / "cargo", fs::perms::owner_read | fs::perms::owner_write); },
       "cargo failed to start: ", true, true},
      {"cargo cannot be started for the script", [](FakeCargoHome& t) { t.warm_does("chmod 600 \"$0\"\n"); },
       "cargo failed to start: ", true, true},
      {"no program from a successful build", [](FakeCargoHome& t) { t.build_does("exit 0\n"); },
       "cargo reported success but no executable", false, false},
      {"the program is missing", [](FakeCargoHome& t) { t.build_does(artifact("/nonexistent/s_faults")); },
       "could not start the script: ", true, false},
      {"the program cannot be run",
       [](FakeCargoHome& t) {
         write_file(t.temp / "not-a-program", "plain text\n");
         fs::permissions(t.temp / "not-a-program", fs::perms::owner_read | fs::perms::owner_write);
         t.build_does(artifact((t.temp / "not-a-program").string()));
       },
       "could not start the script: ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCargoHome t;
    c.arrange(t);
    if (::testing::Test::HasFatalFailure()) return;
    const RunReport report = t.run(kStatements);
    const auto* error = std::get_if<RunStatus::Error>(&report.status.value);
    ASSERT_NE(error, nullptr) << run_status_debug_text(report.status);
    if (c.with_cause) {
      EXPECT_TRUE(error->text.starts_with(c.text)) << error->text;
      EXPECT_GT(error->text.size(), c.text.size()) << error->text;
    } else {
      EXPECT_EQ(error->text, c.text);
    }
    EXPECT_EQ(!report.mode.has_value(), c.fresh);
    EXPECT_EQ(report.total_ms == 0.0, c.fresh);
    EXPECT_TRUE(report.diagnostics.empty());
  }
}

// A failed build is a compile error; where nothing points into the script's own code, cargo's error
// text or what ended cargo tells the user why.
TEST(BuildFailures, FailedBuildsCarryTheReasonCargoGave) {
  struct Case {
    const char* name;
    std::string warm;
    std::string build;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"crates fail without an error line",
       "echo 'something went wrong' >&2\nexit 101\n",
       "",
       {"cargo exited with code 101; its last lines:\nsomething went wrong"}},
      {"crates fail with an error line", std::string(kCargoErrorText) + "exit 101\n", "", {kCargoError}},
      {"crates' cargo killed", "kill -s KILL $$\n", "", {"cargo was ended by signal 9 (SIGKILL)"}},
      {"script fails without a diagnostic", "", std::string(kCargoErrorText) + "exit 101\n", {kCargoError}},
      {"script fails only in generated code",
       "",
       compiler_message("cannot find value", 1) + kCargoErrorText + "exit 101\n",
       {"(generated code) cannot find value", kCargoError}},
      {"script fails in its own code",
       "",
       compiler_message("mismatched types", 2) + kCargoErrorText + "exit 101\n",
       {"mismatched types"}},
      {"script fails with no error line",
       "",
       "echo 'warning: odd' >&2\nexit 101\n",
       {"cargo exited with code 101; its last lines:\nwarning: odd"}},
      {"script's cargo killed", "", "kill -s KILL $$\n", {"cargo was ended by signal 9 (SIGKILL)"}},
      {"script's cargo crashes", "", "kill -s SEGV $$\n", {"cargo was ended by signal 11 (SIGSEGV)"}},
      {"script's cargo killed after an error in the script",
       "",
       compiler_message("mismatched types", 2) + "kill -s KILL $$\n",
       {"mismatched types", "cargo was ended by signal 9 (SIGKILL)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCargoHome t;
    if (!c.warm.empty()) t.warm_does(c.warm);
    if (!c.build.empty()) t.build_does(c.build);
    const RunReport report = t.run(kStatements);
    EXPECT_EQ(report.status, RunStatus{RunStatus::CompileError{}}) << run_status_debug_text(report.status);
    EXPECT_EQ(messages_of(report.diagnostics), c.messages);
    EXPECT_EQ(report.mode, ScriptMode::Statements);
    EXPECT_GT(report.total_ms, 0.0);
    EXPECT_TRUE(report.prepare_crates_ms);
    EXPECT_EQ(report.build_ms.has_value(), c.warm.empty());
  }
}

// A check whose cargo was killed says so, rather than passing for a failure with no error.
TEST(BuildFailures, CheckWhoseCargoWasKilledSaysWhatEndedIt) {
  struct Case {
    const char* signal;
    const char* message;
  };
  for (const Case& c : {Case{"KILL", "cargo was ended by signal 9 (SIGKILL)"},
                        Case{"SEGV", "cargo was ended by signal 11 (SIGSEGV)"}}) {
    SCOPED_TRACE(c.signal);
    FakeCargoHome t;
    t.build_does(std::string("kill -s ") + c.signal + " $$\n");
    const CheckReport report = t.check(kStatements);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.cancelled);
    ASSERT_EQ(messages_of(report.diagnostics), std::vector<std::string>{c.message});
    EXPECT_EQ(report.diagnostics[0].level, Severity::Error);
    EXPECT_EQ(report.diagnostics[0].source, DiagnosticSource::Engine);
  }
}

// A cargo whose job holder was killed while it ran (a build script can kill its parent's parent)
// ran: neither a start failure nor a compile error, and it is not tried again.
TEST(BuildFailures, ACargoThatLostItsHolderSaysSo) {
  const std::string kills_holder = "kill -s KILL $PPID\nsleep 300\n";
  const std::string text = "cargo's job holder was killed while it ran";
  for (const bool in_warm_up : {true, false}) {
    SCOPED_TRACE(in_warm_up ? "crates' cargo" : "script's cargo");
    FakeCargoHome t;
    if (in_warm_up) t.warm_does(kills_holder);
    else t.build_does(kills_holder);
    const RunReport report = t.run(kStatements);
    EXPECT_EQ(report.status, RunStatus{RunStatus::Error{text}}) << run_status_debug_text(report.status);
  }
  FakeCargoHome t;
  t.build_does(kills_holder);
  const CheckReport report = t.check(kStatements);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(messages_of(report.diagnostics), std::vector<std::string>{text});
}

}  // namespace
}  // namespace zephrin::core
