// Job holders started ahead of their jobs: a job a holder ahead takes starts as one whose holder
// started with it, the holder ahead is the one that holds it and the next is started behind it, a
// holder ahead that died is replaced, and one left unused ends with the last of the guards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <optional>
#include <set>

#include "core/platform/job.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

using namespace std::chrono_literals;

/// The one child of ours that is not in `before`, once it has come; 0 when none came.
pid_t new_child_of_us(const std::set<pid_t>& before) {
  pid_t found = 0;
  test::wait_until([&] {
    for (pid_t pid : test::children_of_us())
      if (!before.contains(pid) && test::is_live(pid)) found = pid;
    return found != 0;
  });
  return found;
}

pid_t parent_of(pid_t pid) {
  for (const auto& p : test::all_processes())
    if (p.pid == pid) return p.ppid;
  return 0;
}

/// How a start went, as a test compares it: the start's error, or the child's output and exit code.
struct Seen {
  std::string error;
  std::string output;
  int code = -1;
  pid_t holder = 0;
  bool operator==(const Seen& other) const {
    return error == other.error && output == other.output && code == other.code;
  }
};

void PrintTo(const Seen& seen, std::ostream* os) {
  *os << "error \"" << seen.error << "\", output \"" << seen.output << "\", code " << seen.code;
}

Seen start_and_finish(const Command& command, const std::string& input) {
  Seen seen;
  auto started = spawn_in_job(command);
  if (!started) {
    seen.error = started.error().text();
    return seen;
  }
  seen.holder = parent_of(static_cast<pid_t>(started->child.pid()));
  if (started->child.stdin_pipe) {
    EXPECT_TRUE(test::write_all(started->child.stdin_pipe.get(), input));
    started->child.stdin_pipe.reset();
  }
  EXPECT_TRUE(test::read_to_end(started->child.stdout_pipe.get(), seen.output, 60s)) << "no end of its output";
  auto status = started->child.wait();
  EXPECT_TRUE(status) << (status ? "" : status.error().text());
  if (status) seen.code = status->code;
  return seen;
}

class HoldersAheadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ignore_sigpipe(); }
};

// Everything a start is given reaches the child the same way whether its holder started with the
// job or ahead of it (before the start was known, with the signals this program ignored then), and
// a start that fails fails alike.
TEST_F(HoldersAheadTest, AJobStartsAlikeFromAHolderStartedAhead) {
  test::TempDir folder;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> working_dir;
    std::string input;                   // given on standard input, when not empty
    bool ignore_hangup_after_the_start;  // SIGHUP ignored once the holder ahead has started
    std::string expected_output;         // empty: any, as long as both ways agree
  };
  const std::string secret = "token-" + std::to_string(::getpid());
  const Case cases[] = {
      {"environment and arguments",
       {"sh", "-c", "printf '%s %s|%s\\n' \"$ZEPHRIN_TEST_TOKEN\" \"$1\" \"$2\"", "sh", "one", "two words"},
       std::nullopt,
       "",
       false,
       secret + " one|two words\n"},
      {"working folder",
       {"sh", "-c", "pwd -P"},
       folder.path(),
       "",
       false,
       std::filesystem::canonical(folder.path()).string() + "\n"},
      {"standard input", {"sh", "-c", "cat; echo; exit 7"}, std::nullopt, "fed text", false, "fed text\n"},
      {"signals ignored as the job starts",
       {"sh", "-c", "exec grep SigIgn /proc/self/status"},
       std::nullopt,
       "",
       true,
       ""},
      {"a program that is not there", {"/nonexistent/zephrin-no-such-program"}, std::nullopt, "", false, ""},
      {"a working folder that is not there", {"true"}, folder.path() / "missing", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command command = test::make_command(c.argv[0], {c.argv.begin() + 1, c.argv.end()});
    command.set_env("ZEPHRIN_TEST_TOKEN", secret);
    command.working_dir = c.working_dir;
    command.stdin_mode = c.input.empty() ? Stdio::Null : Stdio::Pipe;
    command.stdout_mode = Stdio::Pipe;
    command.stderr_mode = Stdio::Null;
    struct sigaction previous {};
    auto ignore_hangup = [&] {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      if (c.ignore_hangup_after_the_start) ::sigaction(SIGHUP, &ignore, &previous);
    };
    auto restore_hangup = [&] {
      if (c.ignore_hangup_after_the_start) ::sigaction(SIGHUP, &previous, nullptr);
    };

    ignore_hangup();
    const Seen direct = start_and_finish(command, c.input);
    restore_hangup();

    const std::set<pid_t> before = test::children_of_us();
    Seen ahead;
    {
      const JobHoldersAhead holders(1);
      const pid_t waiting = new_child_of_us(before);
      ASSERT_GT(waiting, 0) << "no holder was started ahead";
      ignore_hangup();
      ahead = start_and_finish(command, c.input);
      restore_hangup();
      if (ahead.error.empty()) {
        EXPECT_EQ(ahead.holder, waiting) << "the job's holder is not the one started ahead";
      }
    }
    EXPECT_EQ(ahead, direct);
    if (!c.expected_output.empty()) {
      EXPECT_EQ(ahead.output, c.expected_output);
    }
    if (c.ignore_hangup_after_the_start) {
      // SigIgn is hexadecimal; SIGHUP is its lowest bit.
      const auto at = ahead.output.find("SigIgn:");
      ASSERT_NE(at, std::string::npos) << ahead.output;
      const unsigned long long mask = std::stoull(ahead.output.substr(at + 7), nullptr, 16);
      EXPECT_EQ(mask & 1u, 1u) << "the child does not keep SIGHUP ignored: " << ahead.output;
    }
  }
}

// Each job start takes the holder that waits ahead, and the next is started behind it while starts
// are to come; one that died while it waited is replaced by a holder started with the job.
TEST_F(HoldersAheadTest, EachStartTakesTheHolderAheadAndTheNextComesBehind) {
  std::set<pid_t> known = test::children_of_us();
  const JobHoldersAhead holders(3);
  Command command = test::make_command("sleep", {"100"});
  command.stdin_mode = command.stdout_mode = command.stderr_mode = Stdio::Null;
  std::vector<JobChild> jobs;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const pid_t waiting = new_child_of_us(known);
    ASSERT_GT(waiting, 0) << "no holder was started ahead";
    known.insert(waiting);
    auto started = spawn_in_job(command);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(parent_of(static_cast<pid_t>(started->child.pid())), waiting);
    jobs.push_back(std::move(*started));
  }
  const pid_t killed = new_child_of_us(known);
  ASSERT_GT(killed, 0) << "no third holder was started ahead";
  known.insert(killed);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_TRUE(test::wait_until([&] { return !test::is_live(killed); }));
  auto started = spawn_in_job(command);
  ASSERT_TRUE(started) << started.error().text();
  const pid_t holder = parent_of(static_cast<pid_t>(started->child.pid()));
  EXPECT_GT(holder, 0);
  EXPECT_NE(holder, killed);
  auto status = started->child.try_wait();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(*status) << "the job of a fresh holder ended at once";
  for (JobChild& job : jobs) EXPECT_EQ(job.job.active_processes().value_or(0), 1u);
}

// A holder left unused holds nothing and does not stay: it ends once the last guard is dropped, not
// before.
TEST_F(HoldersAheadTest, AnUnusedHolderEndsWithTheLastGuard) {
  const std::set<pid_t> before = test::children_of_us();
  pid_t waiting = 0;
  {
    const JobHoldersAhead outer(1);
    waiting = new_child_of_us(before);
    ASSERT_GT(waiting, 0) << "no holder was started ahead";
    { const JobHoldersAhead inner(1); }
    std::this_thread::sleep_for(100ms);  // room for a wrong end to land
    EXPECT_TRUE(test::is_live(waiting)) << "the holder ended while a guard was left";
  }
  EXPECT_TRUE(test::wait_until([&] { return !test::children_of_us().contains(waiting); }))
      << "the unused holder stayed";
}

}  // namespace
}  // namespace zephrin::core::platform
