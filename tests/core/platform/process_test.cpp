// Starting children, with and without a job: streams, descriptors, signals, exit codes, environment,
// working folder, program lookup, start failures and waiting. Every case runs against both starters.
#include "core/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <sstream>

#include "core/async/cancellation.h"
#include "core/async/runtime.h"
#include "core/platform/job.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

using test::read_to_end;

/// A started child, and its job when the starter makes one.
struct Started {
  // A default-made Started has no pipes and no job, which is what the fixture hands back after a
  // failed start.
  Child child;
  // Members are destroyed in reverse order, so the job goes before the child.
  std::optional<Job> job;
};

struct Starter {
  const char* name;
  Result<Started> (*start)(const Command&);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Starter's namespace;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const Starter& starter, std::ostream* os) { *os << starter.name; }

Result<Started> start_plain(const Command& command) {
  auto child = spawn(command);
  // The error is passed on as it came, since the failure tests compare its os_code and its text.
  if (!child) return std::unexpected(child.error());
  return Started{std::move(*child), std::nullopt};
}

Result<Started> start_in_job(const Command& command) {
  auto started = spawn_in_job(command);
  if (!started) return std::unexpected(started.error());
  return Started{std::move(started->child), std::move(started->job)};
}

// With a null stdin a script that reads gets end of input at once instead of waiting. Tests that
// need other streams change the modes on the returned command.
Command shell(std::string script) {
  Command command = test::make_command("sh", {"-c", std::move(script)});
  command.stdin_mode = Stdio::Null;
  command.stdout_mode = Stdio::Pipe;
  command.stderr_mode = Stdio::Null;
  return command;
}

class SpawnTest : public ::testing::TestWithParam<Starter> {
 protected:
  // Runs once before the suite's first test and changes the whole process: a write to a pipe whose
  // reader is gone then fails with EPIPE instead of killing the test program. The SIGPIPE test
  // below also relies on it.
  static void SetUpTestSuite() { ignore_sigpipe(); }
  Started start(const Command& command) {
    auto started = GetParam().start(command);
    // A fatal ASSERT needs a function returning void, so the failure is only recorded here and the
    // caller goes on with an empty Started. The error is read only on failure, because a
    // successful result holds none.
    EXPECT_TRUE(started) << (started ? "" : started.error().text());
    if (!started) return {};
    return std::move(*started);  // Child and Job kill what they own however the test ends
  }
  /// Runs to the end and returns its standard output.
  std::string output_of(const Command& command) {
    Started s = start(command);
    // Also taken when the command did not ask for a stdout pipe. The odd text makes the caller's
    // comparison fail instead of reading from no descriptor.
    if (!s.child.stdout_pipe) return "<not started>";
    // Read first, wait second: a child that writes more than the pipe holds would block until
    // someone reads, and the wait would never end.
    std::string out = read_to_end(s.child.stdout_pipe.get());
    // Checks that waiting worked, not that the child succeeded; a non-zero exit code passes here.
    EXPECT_TRUE(s.child.wait());
    return out;
  }
};

TEST_P(SpawnTest, PipesCarryInputAndBothOutputsToTheirEnd) {
  Command command = shell("cat; echo to-stderr >&2; exit 0");
  command.stdin_mode = Stdio::Pipe;
  command.stderr_mode = Stdio::Pipe;
  Started s = start(command);
  ASSERT_TRUE(s.child.stdin_pipe && s.child.stdout_pipe && s.child.stderr_pipe);
  ASSERT_TRUE(test::write_all(s.child.stdin_pipe.get(), "line one\nline two\n"));
  s.child.stdin_pipe.reset();  // end of input lets cat finish
  // Reading one stream to its end before the other works because stderr gets just ten bytes, which
  // fit in its pipe. Larger output on both would need reading them side by side.
  EXPECT_EQ(read_to_end(s.child.stdout_pipe.get()), "line one\nline two\n");
  EXPECT_EQ(read_to_end(s.child.stderr_pipe.get()), "to-stderr\n");
  auto status = s.child.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST_P(SpawnTest, StreamsNotAskedForArePipesNever) {
  // Covers both modes that give no pipe: Null for stdin and stderr, set by shell(), and Inherit
  // for stdout.
  Command command = shell("exit 0");
  command.stdout_mode = Stdio::Inherit;
  Started s = start(command);
  EXPECT_FALSE(s.child.stdin_pipe);
  EXPECT_FALSE(s.child.stdout_pipe);
  EXPECT_FALSE(s.child.stderr_pipe);
  EXPECT_TRUE(s.child.wait());
}

TEST_P(SpawnTest, ChildHoldsOnlyItsStandardStreams) {
  // A descriptor opened without O_CLOEXEC by anyone in our process must not reach the child either.
  Fd careless(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(careless);
  // ls is started directly, without a shell, so /proc/self is the very process under test.
  Command command = test::make_command("ls", {"/proc/self/fd"});
  command.stdin_mode = Stdio::Null;
  command.stdout_mode = Stdio::Pipe;
  command.stderr_mode = Stdio::Null;
  // 3 is the folder that ls itself opened to list.
  EXPECT_EQ(output_of(command), "0\n1\n2\n3\n");
}

/// A hexadecimal signal mask line of /proc/<pid>/status, e.g. "SigIgn".
std::uint64_t mask_of(const std::string& status, const std::string& key) {
  std::istringstream in(status);
  std::string line;
  // The number after the colon is hexadecimal, and stoull skips the tab before it. For "SigIgn:"
  // followed by 0000000000001000 the result is 0x1000, bit 12, which stands for signal 13,
  // SIGPIPE.
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1), nullptr, 16);
  ADD_FAILURE() << key << " missing";
  // All bits set makes the caller's checks fail as well, where zero would have let them pass.
  return ~0ull;
}

TEST_P(SpawnTest, ChildHasDefaultSigpipeAndAnEmptySignalMask) {
  // Our process ignores SIGPIPE (set up by the suite), and this thread blocks a signal while it starts
  // the child; the child must see neither.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &previous);
  Command command = test::make_command("cat", {"/proc/self/status"});
  command.stdout_mode = Stdio::Pipe;
  // The child is started and read to its end inside this call, so SIGUSR2 is blocked at the moment
  // of the start. Ignored signals and the blocked mask both survive exec unless the starter resets
  // them.
  std::string status = output_of(command);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Signal n is bit n - 1 of the mask.
  EXPECT_EQ(mask_of(status, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(mask_of(status, "SigBlk"), 0u);
}

TEST_P(SpawnTest, ExitCodesAndSignalDeathsMapAsShellsReportThem) {
  struct Case {
    const char* script;
    int code;
    int signal;
  };
  // $$ is the shell's own pid, so the last two scripts kill the shell itself: SIGTERM is 15 and
  // gives 143, SIGKILL is 9 and gives 137.
  for (const Case& c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"exit 255", 255, 0},
                        Case{"kill -TERM $$", 128 + SIGTERM, SIGTERM}, Case{"kill -KILL $$", 128 + SIGKILL, SIGKILL}}) {
    Started s = start(shell(c.script));
    auto status = s.child.wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(status->code, c.code) << c.script;
    EXPECT_EQ(status->signal, c.signal) << c.script;
    // Waiting again (blocking or not) gives the same answer: the status is kept, not consumed.
    auto again = s.child.try_wait();
    // Two layers: the outer result says the call worked, the inner optional that the child has
    // ended.
    ASSERT_TRUE(again && *again) << c.script;
    EXPECT_EQ((*again)->code, c.code) << c.script;
  }
}

TEST_P(SpawnTest, EnvironmentChangesApplyInOrderOverOurs) {
  test::ScopedEnv keep("ZEPHRIN_T_KEEP", "kept");
  test::ScopedEnv drop("ZEPHRIN_T_DROP", "dropped");
  test::ScopedEnv over("ZEPHRIN_T_OVER", "ours");
  Command command = test::make_command("env");
  command.stdout_mode = Stdio::Pipe;
  // The order of calls decides: OVER keeps its later value, GONE is set and then removed and so is
  // absent, BACK is removed and then set and so is present.
  command.set_env("ZEPHRIN_T_OVER", "first")
      .set_env("ZEPHRIN_T_OVER", "second")
      .remove_env("ZEPHRIN_T_DROP")
      .set_env("ZEPHRIN_T_NEW", "new value")
      .set_env("ZEPHRIN_T_GONE", "x")
      .remove_env("ZEPHRIN_T_GONE")
      .remove_env("ZEPHRIN_T_BACK")
      .set_env("ZEPHRIN_T_BACK", "back");
  // A multimap keeps duplicates, so a child given both our value and the changed one for a name
  // would show two entries and fail the comparison.
  std::multimap<std::string, std::string> vars;
  std::istringstream in(output_of(command));
  // Splits at the first '=', so a value may itself contain one; lines without any, such as the
  // later lines of a multi-line value, are skipped.
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) vars.emplace(line.substr(0, eq), line.substr(eq + 1));
  auto values = [&](const std::string& name) {
    std::vector<std::string> out;
    for (auto [it, end] = vars.equal_range(name); it != end; ++it) out.push_back(it->second);
    return out;
  };
  EXPECT_EQ(values("ZEPHRIN_T_KEEP"), std::vector<std::string>{"kept"});
  EXPECT_EQ(values("ZEPHRIN_T_OVER"), std::vector<std::string>{"second"});
  EXPECT_EQ(values("ZEPHRIN_T_DROP"), std::vector<std::string>{});
  EXPECT_EQ(values("ZEPHRIN_T_NEW"), std::vector<std::string>{"new value"});
  EXPECT_EQ(values("ZEPHRIN_T_GONE"), std::vector<std::string>{});
  EXPECT_EQ(values("ZEPHRIN_T_BACK"), std::vector<std::string>{"back"});
  EXPECT_FALSE(values("PATH").empty());  // inherited, nothing cleared
}

TEST_P(SpawnTest, WorkingFolderAppliesAlsoToRelativeProgramPaths) {
  test::TempDir dir;
  test::write_file(dir / "where.sh", "#!/bin/sh\npwd -P\n");
  ::chmod((dir / "where.sh").c_str(), 0755);
  // The script exists at ./where.sh only as seen from the new folder, so the path must be resolved
  // after the child has changed into it.
  Command command = test::make_command("./where.sh", {}, dir.path());
  command.stdout_mode = Stdio::Pipe;
  // pwd -P prints the path with symbolic links resolved, hence canonical() on the expected side.
  EXPECT_EQ(output_of(command), std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST_P(SpawnTest, BareProgramNamesAreSearchedInTheChildsPath) {
  test::TempDir dir;
  test::write_file(dir / "zephrin-probe-tool", "#!/bin/sh\necho found \"$@\"\n");
  ::chmod((dir / "zephrin-probe-tool").c_str(), 0755);
  // A non-executable file of the same name earlier in PATH is passed over, as execvp does.
  test::TempDir shadow;
  test::write_file(shadow / "zephrin-probe-tool", "not a program\n");
  Command command = test::make_command("zephrin-probe-tool", {"a b"});
  command.stdout_mode = Stdio::Pipe;
  // Set for the child alone, so finding the tool shows that the search uses the command's PATH and
  // not ours. The shadow folder comes first to make the search meet the unusable file.
  command.set_env("PATH", shadow.path().string() + ":" + dir.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(output_of(command), "found a b\n");

  // Our own PATH does not have it.
  Command unchanged = test::make_command("zephrin-probe-tool");
  // Calls the starter directly, because the fixture's start() would record the expected failure as
  // a test failure.
  auto started = GetParam().start(unchanged);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().os_code, ENOENT);
}

TEST_P(SpawnTest, StartFailuresReportTheErrnoAndLeaveNothingBehind) {
  test::TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    const char* what;
    Command command;
    int error;
    // Text the message must contain besides the errno's own. A missing folder and a missing
    // program share ENOENT, so the wording has to tell them apart.
    const char* mentions;
  };
  std::vector<Case> cases = {
      {"missing absolute program", test::make_command("/nonexistent/zephrin-none"), ENOENT, ""},
      {"missing bare program", test::make_command("zephrin-no-such-tool-anywhere"), ENOENT, ""},
      {"empty program", test::make_command(""), ENOENT, ""},
      {"not executable", test::make_command(dir / "not-executable"), EACCES, ""},
      {"missing working folder", test::make_command("sh", {}, dir / "missing"), ENOENT, "working folder"},
  };
  // Taken after the folder and file are set up and before the first start, so any difference at
  // the end comes from the failed starts.
  auto fds_before = test::open_fds();
  auto children_before = test::children_of_us();
  for (auto& c : cases) {
    // Asking for all three pipes gives a failed start the most descriptors to close again.
    c.command.stdout_mode = Stdio::Pipe;
    c.command.stderr_mode = Stdio::Pipe;
    c.command.stdin_mode = Stdio::Pipe;
    auto started = GetParam().start(c.command);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error().os_code, c.error) << c.what;
    EXPECT_NE(started.error().text().find(std::strerror(c.error)), std::string::npos)
        << c.what << ": " << started.error().text();
    EXPECT_NE(started.error().text().find(c.mentions), std::string::npos) << started.error().text();
  }
  EXPECT_EQ(test::open_fds(), fds_before);
  EXPECT_EQ(test::children_of_us(), children_before);  // reaped, none left as a zombie
}

TEST_P(SpawnTest, InputThatCannotReachAProcessIsRefused) {
  std::vector<std::pair<const char*, Command>> cases;
  // The length is given because construction from a plain literal would stop at the NUL. Arguments
  // reach a program as NUL-terminated strings, so this one would arrive as "a".
  cases.emplace_back("NUL in an argument", test::make_command("true", {std::string("a\0b", 3)}));
  cases.emplace_back("'=' in a variable name", test::make_command("true"));
  // Joined as name=value this would read "A=B=c", which a child takes as A with the value "B=c".
  cases.back().second.set_env("A=B", "c");
  cases.emplace_back("empty variable name", test::make_command("true"));
  cases.back().second.set_env("", "c");
  cases.emplace_back("NUL in a value", test::make_command("true"));
  cases.back().second.set_env("A", std::string("x\0y", 3));
  for (const auto& [what, command] : cases) {
    auto started = GetParam().start(command);
    EXPECT_FALSE(started) << what;
  }
}

TEST_P(SpawnTest, AsyncWaitCompletesAndCanBeCancelled) {
  using namespace async;
  using namespace asio::experimental::awaitable_operators;
  Runtime runtime(1);

  Started quick = start(shell("exit 7"));
  auto quick_status = runtime.block_on(quick.child.async_wait());
  ASSERT_TRUE(quick_status);
  EXPECT_EQ(quick_status->code, 7);

  // exec replaces the shell by sleep, so the child's pid is the sleeping process itself and the
  // kill below hits it.
  Started slow = start(shell("exec sleep 100"));
  CancellationToken token;
  auto outcome = runtime.block_on([&]() -> awaitable<int> {
    // Named: g++ 12 coroutines: see ARCHITECTURE.md.
    auto executor = co_await asio::this_coro::executor;
    // post never runs its handler inline, so the cancellation goes through the executor instead of
    // happening right here before the wait is set up.
    asio::post(executor, [token] { token.cancel(); });
    // The || operator ends with whichever side finishes first and cancels the other; the variant's
    // index is 0 for the wait and 1 for the token.
    auto first = co_await (slow.child.async_wait() || token.cancelled());
    co_return static_cast<int>(first.index());
  }());
  EXPECT_EQ(outcome, 1);  // the token won; the wait was cancelled
  auto still = slow.child.try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);  // cancelling the wait left the process alone

  ASSERT_TRUE(slow.child.kill());
  // A second wait on the same child must still work after the first was cancelled; 128 + 9 gives
  // 137.
  auto killed = runtime.block_on(slow.child.async_wait());
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->code, 128 + SIGKILL);
}

TEST_P(SpawnTest, ChildLeadsItsOwnGroupAndDroppingItKillsAndReapsIt) {
  // Declared outside the block, so the process can be looked up after its Child is gone.
  pid_t pid;
  const auto children_before = test::children_of_us();
  {
    Started s = start(shell("exec sleep 100"));
    pid = s.child.pid();
    ASSERT_TRUE(test::is_live(pid));
    EXPECT_EQ(::getpgid(pid), pid);  // outside our group: a terminal's Ctrl+C does not reach it
  }
  // Checked at once, without polling: the destructors must have killed and reaped the process by
  // the time the block ends.
  EXPECT_FALSE(test::is_live(pid));
  EXPECT_EQ(test::children_of_us(), children_before);  // the job's holder is reaped too
}

// Makes each TEST_P above run once per starter. The last argument turns the starter's name into
// the test's suffix, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Starters, SpawnTest,
                         ::testing::Values(Starter{"spawn", &start_plain}, Starter{"spawn_in_job", &start_in_job}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zephrin::core::platform
