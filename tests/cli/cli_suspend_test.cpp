// Ctrl+Z on `zephrin_cli run`: the program is suspended with its script, every process of it,
// and both go on together once continued; a suspended time does not count against the time limit.
// Run as it is and where no cgroup can be made (then each process is stopped by signal, not frozen).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text/rust_escape.h"
#include "tests/cli/cli_child.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"

namespace zephrin::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Starts a sleeper in its group and one in a session of its own, writes "{its pid} {theirs}" to
/// `pids`, waits until `go` exists and then says so.
std::string held_script(const fs::path& pids, const fs::path& go) {
  return "let in_group = std::process::Command::new(\"sleep\").arg(\"1000\").spawn()?;\n"
         "let own_session = std::process::Command::new(\"setsid\").args([\"sleep\", \"1000\"]).spawn()?;\n"
         "let ids = format!(\"{} {} {}\\n\", std::process::id(), in_group.id(), own_session.id());\n"
         "std::fs::write(" +
         core::debug_quote(pids.string() + ".tmp") +
         ", ids)?;\n"
         "std::fs::rename(" +
         core::debug_quote(pids.string() + ".tmp") + ", " + core::debug_quote(pids.string()) +
         ")?;\n"
         "while !std::path::Path::new(" +
         core::debug_quote(go.string()) +
         ").exists() {\n"
         "    std::thread::sleep(std::time::Duration::from_millis(10));\n"
         "}\n"
         "println!(\"went on\");\n";
}

/// The pids the script wrote, once it has (a build included); none when the program ended first.
std::vector<pid_t> read_pids(const fs::path& file, pid_t program) {
  std::vector<pid_t> pids;
  if (!test::wait_until([&] { return fs::exists(file) || !test::is_live(program); }, 600s) || !fs::exists(file))
    return pids;
  std::istringstream in(test::read_file(file));
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

/// The run's summary: the last line of standard error.
std::string summary_of(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

class CliSuspend : public test::SharedCliHome {};

// The script is held still while the program is suspended, for longer than its time limit, and
// finds `go` only once continued: a run that then ends by itself ends as itself, and one that does
// not is still ended by its limit, counted without the suspended time.
TEST_F(CliSuspend, TheScriptIsHeldWithTheProgramAndItsLimitWaits) {
  constexpr int kLimitSeconds = 5;
  struct Case {
    const char* name;
    bool cgroup;
    bool go;  // the script is let end by itself once continued
  };
  const Case cases[] = {
      {"in a cgroup where one can be made, ends by itself", true, true},
      {"without a cgroup, ends by itself", false, true},
      {"in a cgroup where one can be made, timed out", true, false},
      {"without a cgroup, timed out", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir =
        home_->temp() / (std::string("held-") + (c.cgroup ? "cgroup-" : "plain-") + (c.go ? "go" : "wait"));
    fs::create_directories(dir);
    const fs::path pid_file = dir / "pids", go = dir / "go";
    test::write_file(dir / "held.rs", held_script(pid_file, go));
    core::platform::Command command =
        test::cli_command(home_->home(), {"run", "held.rs", "--timeout", std::to_string(kLimitSeconds)}, dir);
    if (!c.cgroup) {
      std::vector<std::string> wrapped = test::without_cgroups({command.program.string()});
      wrapped.insert(wrapped.end(), command.args.begin(), command.args.end());
      command.program = wrapped.front();
      command.args.assign(wrapped.begin() + 1, wrapped.end());
    }
    command.stdin_mode = core::platform::Stdio::Null;
    test::ChildProcess cli(std::move(command));
    ASSERT_TRUE(cli.started());
    const std::vector<pid_t> pids = read_pids(pid_file, cli.pid());
    if (pids.size() != 3 && !c.cgroup && cli.finish().err.find("unshare") != std::string::npos) {
      std::cerr << "no mount namespace of our own here\n";
      continue;
    }
    ASSERT_EQ(pids.size(), 3u) << cli.err();
    test::KillOnExit cleanup;
    for (pid_t pid : pids) cleanup.process(pid);
    const auto all_held = [&] {
      for (pid_t pid : pids)
        if (!test::held_still(pid)) return false;
      return true;
    };

    ASSERT_EQ(::kill(cli.pid(), SIGTSTP), 0);
    EXPECT_TRUE(test::wait_until([&] { return test::held_still(cli.pid()); }, 60s)) << "the program was not suspended";
    EXPECT_TRUE(test::wait_until(all_held, 60s)) << "the script ran on while the program was suspended";
    // Longer than the whole limit: counted, it would be spent when the program goes on.
    std::this_thread::sleep_for(std::chrono::seconds(kLimitSeconds + 1));
    EXPECT_TRUE(all_held()) << "the script went on while the program was suspended";
    if (c.go) test::write_file(go, "");
    ASSERT_EQ(::kill(cli.pid(), SIGCONT), 0);
    EXPECT_TRUE(test::wait_until([&] { return !test::held_still(pids[0]); }, 60s)) << "the script was not continued";

    const test::ChildOutcome ran = cli.finish();
    if (c.go) {
      EXPECT_EQ(ran.code, 0) << ran.err;
      EXPECT_EQ(ran.out, "went on\n");
      EXPECT_EQ(summary_of(ran.err).find("timed out"), std::string::npos) << ran.err;
    } else {
      EXPECT_EQ(ran.code, 124) << ran.err;
      EXPECT_NE(summary_of(ran.err).find("timed out"), std::string::npos) << ran.err;
    }
    for (pid_t pid : pids) EXPECT_FALSE(test::is_live(pid)) << "process " << pid << " outlived the run";
  }
}

}  // namespace
}  // namespace zephrin::cli
