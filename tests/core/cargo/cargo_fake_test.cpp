// cargo runs against stand-in cargo and rustc programs, for what the real tools cannot be made to show:
// a missing cargo, output that is not UTF-8 and large on both pipes, a cargo that dies mid-output,
// cancellation mid-build, the rust-lld fallback, the host query and the offline retry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/async/runtime.h"
#include "core/cargo/cargo.h"
#include "core/engine/cargo_build.h"
#include "core/logging/log.h"
#include "core/platform/job.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::read_file;
using test::write_file;

// A stand-in cargo: call N appends "args|linker variable|working folder|target folder" to `calls`,
// writes the file stdout.N to its standard output and stderr.N to its standard error, runs the
// shell text in run.N when there is one, and exits with the code in exit.N (0 without it).
constexpr std::string_view kBuildFakeCargo = R"sh(#!/bin/sh
dir=$(dirname "$0")
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$dir/count"
echo "$*|${CARGO_TARGET_X86_64_PC_WINDOWS_MSVC_LINKER-unset}|$(pwd)|$CARGO_TARGET_DIR" >> "$dir/calls"
[ -f "$dir/stderr.$n" ] && cat "$dir/stderr.$n" >&2
[ -f "$dir/stdout.$n" ] && cat "$dir/stdout.$n"
[ -f "$dir/run.$n" ] && . "$dir/run.$n"
exit $(cat "$dir/exit.$n" 2>/dev/null || echo 0)
)sh";

// A stand-in rustc for the host query; counts its calls.
constexpr std::string_view kFakeRustc = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo x >> "$dir/rustc-calls"
echo "rustc 1.80.0 (fake)"
echo "binary: rustc"
echo "host: $(cat "$dir/host")"
)sh";

void write_executable(const fs::path& path, std::string_view text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

class FakeCargoTest : public ::testing::Test {
 protected:
  FakeCargoTest() {
    platform::ignore_sigpipe();
    fs::create_directories(tools_);
    write_executable(tools_ / "cargo", kBuildFakeCargo);
    write_executable(tools_ / "rustc", kFakeRustc);
    write_file(tools_ / "host", "x86_64-unknown-linux-gnu");
    fs::create_directories(set_);
  }

  Toolchain toolchain() const {
    Toolchain tc;
    tc.cargo = tools_ / "cargo";
    tc.rustc = tools_ / "rustc";
    return tc;
  }
  /// The settings of `engine` with the fake toolchain.
  SettingsSnapshot settings_of(const Engine& engine, Toolchain tc) const {
    return SettingsSnapshot{engine.settings_snapshot(), std::move(tc)};
  }
  void call_writes(int n, std::string_view stream, std::string_view bytes) {
    write_file(tools_ / (std::string(stream) + "." + std::to_string(n)), bytes);
  }
  void call_exits(int n, int code) { write_file(tools_ / ("exit." + std::to_string(n)), std::to_string(code)); }
  void call_runs(int n, std::string_view shell) { write_file(tools_ / ("run." + std::to_string(n)), shell); }
  std::vector<std::string> calls() const {
    return fs::exists(tools_ / "calls") ? lines_of(read_file(tools_ / "calls")) : std::vector<std::string>{};
  }
  int rustc_calls() const {
    return fs::exists(tools_ / "rustc-calls") ? static_cast<int>(lines_of(read_file(tools_ / "rustc-calls")).size())
                                              : 0;
  }

  Result<CargoOutcome> build(CargoCommand command = CargoCommand::Build,
                             async::CancellationToken cancel = async::CancellationToken(),
                             RunEventSink sink = nullptr) {
    return runtime_.block_on(run_cargo(engine_, settings_of(engine_, toolchain()), set_, "s_t", context_, sink, cancel,
                                       command, /*release=*/false));
  }

  test::TempDir temp_;
  fs::path tools_ = temp_ / "tools";
  fs::path set_ = temp_ / "set";
  Engine engine_{temp_ / "home", Settings{}};
  DiagnosticContext context_{.bin_name = "s_t", .display_name = "script.rs", .script_lines = 3};
  async::Runtime runtime_{2};
};

TEST_F(FakeCargoTest, CargoThatCannotBeStartedIsAnError) {
  for (fs::path missing : {fs::path(temp_ / "no-such-cargo"), fs::path("zephrin-no-such-cargo")}) {
    auto tc = toolchain();
    tc.cargo = missing;
    auto outcome = runtime_.block_on(run_cargo(engine_, settings_of(engine_, tc), set_, "s_t", context_, nullptr,
                                               async::CancellationToken(), CargoCommand::Check, /*release=*/false));
    ASSERT_FALSE(outcome) << missing;
    EXPECT_EQ(outcome.error().os_code, ENOENT) << outcome.error().text();
  }
}

TEST_F(FakeCargoTest, PassesFolderTargetAndCommandAndReadsTheExitCode) {
  call_exits(1, 3);
  auto outcome = build(CargoCommand::Check);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->exit_code, 3);
  EXPECT_FALSE(build_succeeded(*outcome));
  EXPECT_NE(cargo_end(*outcome), CargoEnd::Cancelled);
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "check --bin s_t --message-format=json-diagnostic-rendered-ansi --color=always|unset|" +
                         set_.string() + "|" + (temp_ / "home" / "target").string());
}

TEST_F(FakeCargoTest, InvalidUtf8AndMegabytesOnBothPipesAreReadToTheEnd) {
  // Standard error is written whole before standard output: a reader that waited for the end of
  // standard output first would leave cargo blocked on a full pipe for good.
  std::string err_bytes, want_err;
  std::vector<std::string> want_lines;
  for (int i = 0; i < 30000; ++i) {
    const std::string body = "line " + std::to_string(i) + " ........................................";
    if (i % 1000 == 7) {
      err_bytes += body + "\xff\xfe bad\r\n";
      want_lines.push_back(body + "\xef\xbf\xbd\xef\xbf\xbd bad");
    } else {
      err_bytes += body + "\n";
      want_lines.push_back(body);
    }
  }
  err_bytes += "last without line feed \xc3";
  want_lines.push_back("last without line feed \xef\xbf\xbd");
  for (const auto& l : want_lines) want_err += l + "\n";
  ASSERT_GT(err_bytes.size(), 1u << 20);

  std::string out_bytes;
  for (int i = 0; i < 20000; ++i) out_bytes += "not json \x80\x81 " + std::string(60, 'x') + "\n";
  ASSERT_GT(out_bytes.size(), 1u << 20);
  out_bytes += R"({"reason":"compiler-artifact","target":{"name":"s_t"},"executable":"/t/s_t"})"
               "\n";
  out_bytes += R"({"reason":"build-finished","success":true})";  // no line feed at the end
  call_writes(1, "stderr", err_bytes);
  call_writes(1, "stdout", out_bytes);

  std::mutex mutex;
  std::vector<std::string> events;
  auto sink = std::make_shared<const std::function<void(RunEvent)>>([&](RunEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(std::get<RunEvent::BuildLine>(event.value).line);
  });
  // Guards the test only: a hang cancels the build instead of stalling the test program.
  async::CancellationToken guard;
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) guard.cancel();
  });
  auto outcome = build(CargoCommand::Build, guard, sink);
  finished = true;
  watchdog.join();
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_NE(cargo_end(*outcome), CargoEnd::Cancelled) << "the build hung";
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_TRUE(outcome->stderr_text == want_err)
      << "stderr differs; size " << outcome->stderr_text.size() << " want " << want_err.size();
  EXPECT_TRUE(events == want_lines) << events.size() << " events, want " << want_lines.size();
  EXPECT_EQ(outcome->messages.executable, "/t/s_t");
  EXPECT_EQ(outcome->messages.build_success, true);
  EXPECT_TRUE(build_succeeded(*outcome));
}

// A failure cargo names no error for reads as its exit code and the last lines it wrote, whole and
// without colours; more errors than a run keeps leave their first and last parts, with a line that
// says so, and the exit text says that a part is left out.
TEST_F(FakeCargoTest, ExitCodeAndLastLinesTellAFailureWithoutAnError) {
  std::string err_bytes, want_last;
  for (int i = 1; i <= 25; ++i) {
    err_bytes += "\x1b[1mline " + std::to_string(i) + "\x1b[0m\n";
    if (i > 5) want_last += (i > 6 ? "\nline " : "line ") + std::to_string(i);
  }
  call_writes(1, "stderr", err_bytes + "\n\n");
  call_exits(1, 3);
  call_runs(2, "yes 'warning: noise' | head -n 1400000 >&2\necho 'the last line' >&2\n");
  call_exits(2, 101);
  // Twenty lines of 1000 bytes are more than the exit text shows: it begins at a whole line.
  std::string long_lines, want_long;
  for (int i = 10; i < 35; ++i) {
    long_lines += std::to_string(i) + std::string(998, 'x') + "\n";
    if (i >= 19) want_long += (i > 19 ? "\n" : "") + std::to_string(i) + std::string(998, 'x');
  }
  call_writes(3, "stderr", long_lines);
  call_exits(3, 2);
  // A last line longer than all of it keeps its start, and says how much is left out.
  call_writes(4, "stderr", "before\n" + std::string(20000, 'y') + "\n");
  call_exits(4, 2);

  auto few = build();
  ASSERT_TRUE(few) << few.error().text();
  EXPECT_EQ(cargo_exit_text(*few), "cargo exited with code 3; its last lines:\n" + want_last);

  auto flood = build();
  ASSERT_TRUE(flood) << flood.error().text();
  EXPECT_TRUE(flood->stderr_cut);
  EXPECT_LE(flood->stderr_text.size(), kMaxCargoStderrBytes + 256);
  EXPECT_TRUE(flood->stderr_text.starts_with("warning: noise\n")) << flood->stderr_text.substr(0, 100);
  EXPECT_NE(flood->stderr_text.find("\n(cargo wrote more than 8 MiB of errors; "), std::string::npos);
  EXPECT_TRUE(flood->stderr_text.ends_with("warning: noise\nthe last line\n"));
  const auto exit_text = cargo_exit_text(*flood);
  ASSERT_TRUE(exit_text);
  EXPECT_TRUE(
      exit_text->starts_with("cargo exited with code 101 (a part of what cargo wrote is left out); its last "
                             "lines:\nwarning: noise\n"))
      << *exit_text;
  EXPECT_TRUE(exit_text->ends_with("warning: noise\nthe last line")) << *exit_text;

  auto long_ones = build();
  ASSERT_TRUE(long_ones) << long_ones.error().text();
  EXPECT_EQ(cargo_exit_text(*long_ones), "cargo exited with code 2; its last lines:\n" + want_long);
  auto longest = build();
  ASSERT_TRUE(longest) << longest.error().text();
  EXPECT_FALSE(longest->stderr_cut);
  EXPECT_EQ(cargo_exit_text(*longest), "cargo exited with code 2; its last lines:\n" + std::string(16384, 'y') +
                                           " (the rest of this line, 3616 bytes, is left out)");

  // Nothing to say on success, and a signal speaks for itself.
  call_runs(5, "kill -9 $$\n");
  auto killed = build();
  ASSERT_TRUE(killed) << killed.error().text();
  EXPECT_EQ(cargo_exit_text(*killed), std::nullopt);
  auto built = build();
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ(cargo_exit_text(*built), std::nullopt);
}

TEST_F(FakeCargoTest, CargoDyingMidOutputKeepsWhatItWrote) {
  call_writes(1, "stderr", "   Compiling s v0.1.0\nerror: half a li");
  call_writes(1, "stdout",
              "{\"reason\":\"compiler-artifact\",\"target\":{\"name\":\"s_t\"},\"executable\":\"/x\"}\n{\"rea");
  call_runs(1, "kill -9 $$\n");
  auto outcome = build();
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->exit_code, 128 + 9);
  EXPECT_EQ(outcome->signal, 9);
  EXPECT_EQ(cargo_signal_text(*outcome), "cargo was ended by signal 9 (SIGKILL)");
  EXPECT_NE(cargo_end(*outcome), CargoEnd::Cancelled);
  EXPECT_EQ(outcome->stderr_text, "   Compiling s v0.1.0\nerror: half a li\n");
  EXPECT_EQ(outcome->messages.executable, "/x");
  EXPECT_FALSE(outcome->messages.build_success);
  EXPECT_FALSE(build_succeeded(*outcome));
  EXPECT_EQ(calls().size(), 1u);  // a plain failure is not retried
}

TEST_F(FakeCargoTest, CancellingMidBuildEndsEveryProcessOfTheJobAndIsNeverRetried) {
  // The network failure text would be retried if the run were not cancelled.
  call_writes(1, "stderr", "error: failed to download `x`\n  timed out\n");
  call_runs(1,
            "sleep 1000 &\necho $! > \"$dir/grandchild\"\necho $$ > \"$dir/leader\"\n"
            "echo ready >&2\nwhile :; do echo still building >&2; sleep 0.01; done\n");
  async::CancellationToken cancel;
  auto sink = std::make_shared<const std::function<void(RunEvent)>>([cancel](RunEvent event) {
    if (std::get<RunEvent::BuildLine>(event.value).line == "ready") cancel.cancel();
  });
  auto outcome = build(CargoCommand::Build, cancel, sink);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(cargo_end(*outcome), CargoEnd::Cancelled);
  EXPECT_EQ(outcome->exit_code, std::nullopt);
  // The job's own kill is the cancellation, not a signal that ended cargo.
  EXPECT_EQ(cargo_signal_text(*outcome), std::nullopt);
  EXPECT_EQ(outcome->leftover_processes, 0u);
  EXPECT_NE(outcome->stderr_text.find("ready\n"), std::string::npos);
  EXPECT_EQ(calls().size(), 1u);

  const pid_t leader = std::stoi(read_file(tools_ / "leader"));
  const pid_t grandchild = std::stoi(read_file(tools_ / "grandchild"));
  test::KillOnExit cleanup;
  cleanup.process(grandchild);
  EXPECT_FALSE(test::is_live(grandchild)) << "the grandchild " << grandchild << " survived";
  EXPECT_EQ(test::live_in_group(leader), 0);
  // Nothing of the job is left as our child either: the leader has been reaped.
  EXPECT_EQ(test::children_of_us().count(leader), 0u);
}

TEST_F(FakeCargoTest, CancelledBeforeTheStartStillEndsTheJob) {
  call_runs(1, "echo $$ > \"$dir/leader\"\nsleep 1000\n");
  async::CancellationToken cancel;
  cancel.cancel();
  auto outcome = build(CargoCommand::Check, cancel);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(cargo_end(*outcome), CargoEnd::Cancelled);
  EXPECT_EQ(outcome->exit_code, std::nullopt);
  EXPECT_EQ(outcome->leftover_processes, 0u);
  if (fs::exists(tools_ / "leader")) {
    EXPECT_FALSE(test::is_live(std::stoi(read_file(tools_ / "leader"))));
  }
}

TEST_F(FakeCargoTest, MissingRustLldFallsBackOnceAndForGood) {
  test::ScopedEnv user_linker("CARGO_TARGET_X86_64_PC_WINDOWS_MSVC_LINKER", "user-linker");
  // The engine as on a Windows MSVC host, the one host that links with rust-lld.
  EXPECT_TRUE(runtime_.block_on(engine_.msvc_host([]() -> async::awaitable<bool> { co_return true; })));
  call_writes(1, "stderr", "error: linker `rust-lld.exe` not found\n");
  call_exits(1, 101);
  test::LogCapture::instance().take();

  auto first = build();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->exit_code, 0);
  EXPECT_EQ(first->stderr_text, "");  // the outcome of the rerun only
  EXPECT_TRUE(engine_.lld_disabled());
  auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("|rust-lld.exe|"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("|unset|"), std::string::npos) << seen[1];
  bool warned = false;
  for (const auto& e : test::LogCapture::instance().take())
    warned |= e.level == log::Level::Warn && e.target == "zephrin_core::engine" &&
              e.message == "rust-lld not found; falling back to the default linker";
  EXPECT_TRUE(warned);

  // The next build of the same engine goes without rust-lld from the start.
  call_writes(3, "stderr", "error: linker `rust-lld.exe` not found\n");
  call_exits(3, 101);
  auto second = build();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->exit_code, 101);
  seen = calls();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[2].find("|unset|"), std::string::npos) << seen[2];
  EXPECT_EQ(rustc_calls(), 0);  // the host was known
}

TEST_F(FakeCargoTest, LinuxNeverAsksRustcForTheHostAndNeverSetsTheLinker) {
  // The stand-in rustc would name an MSVC host if it were asked: a Linux toolchain never is one.
  struct Case {
    std::string name;
    CargoCommand command;
    bool setting;
    std::string host;
  } cases[] = {
      {"msvc host", CargoCommand::Build, true, "x86_64-pc-windows-msvc"},
      {"linux host", CargoCommand::Build, true, "x86_64-unknown-linux-gnu"},
      {"setting off", CargoCommand::Build, false, "x86_64-pc-windows-msvc"},
      {"check", CargoCommand::Check, true, "x86_64-pc-windows-msvc"},
      {"clippy", CargoCommand::Clippy, true, "x86_64-pc-windows-msvc"},
      {"test", CargoCommand::Test, true, "x86_64-pc-windows-msvc"},
  };
  test::ScopedEnv user_linker("CARGO_TARGET_X86_64_PC_WINDOWS_MSVC_LINKER", "user-linker");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tools_ / "calls");
    fs::remove(tools_ / "count");
    fs::remove(tools_ / "rustc-calls");
    write_file(tools_ / "host", c.host);
    Settings settings;
    settings.use_lld = c.setting;
    Engine engine(temp_ / "home", settings);
    auto outcome = runtime_.block_on(run_cargo(engine, settings_of(engine, toolchain()), set_, "s_t", context_, nullptr,
                                               async::CancellationToken(), c.command, /*release=*/false));
    ASSERT_TRUE(outcome) << outcome.error().text();
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    // The user's own value of the variable is not passed on either.
    EXPECT_NE(seen[0].find("|unset|"), std::string::npos) << seen[0];
    EXPECT_EQ(rustc_calls(), 0);
  }
}

TEST_F(FakeCargoTest, HostQueryReadsRustcsHostLine) {
  struct Case {
    std::string name;
    std::string host;
    bool msvc;
  } cases[] = {
      {"msvc host", "aarch64-pc-windows-msvc", true},
      {"gnu windows host", "x86_64-pc-windows-gnu", false},
      {"linux host", "x86_64-unknown-linux-gnu", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tools_ / "host", c.host);
    EXPECT_EQ(runtime_.block_on(query_msvc_host(toolchain())), c.msvc);
  }
  auto tc = toolchain();
  tc.rustc = temp_ / "no-rustc";
  EXPECT_FALSE(runtime_.block_on(query_msvc_host(tc)));
}

TEST_F(FakeCargoTest, NetworkFailureIsRetriedOnceOffline) {
  const std::string timed_out = "error: failed to download from `https://static.crates.io/x`\n  timed out\n";
  struct Case {
    std::string name;
    std::string first_stderr;
    int second_exit;  // exit of the retry
    std::size_t runs;
    std::optional<std::int32_t> exit_code;
  } cases[] = {
      {"timed out download", timed_out, 0, 2, 0},
      {"download failure alone", "error: failed to download `x`\n", 0, 1, 101},
      {"replaced source", "error: failed to query replaced source registry `crates-io`\n", 0, 2, 0},
      {"retry failing again is final", timed_out, 101, 2, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto f : {"calls", "count", "stderr.1", "stderr.2", "exit.1", "exit.2"}) fs::remove(tools_ / f);
    call_writes(1, "stderr", c.first_stderr);
    call_exits(1, 101);
    call_writes(2, "stderr", c.first_stderr);  // the retry shows the same failure
    call_exits(2, c.second_exit);
    test::LogCapture::instance().take();
    auto outcome = build(CargoCommand::Check);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->exit_code, c.exit_code);
    const auto seen = calls();
    ASSERT_EQ(seen.size(), c.runs);
    EXPECT_EQ(seen[0].find("--offline"), std::string::npos);
    if (c.runs == 2) {
      EXPECT_NE(seen[1].find("--color=always --offline|"), std::string::npos) << seen[1];
      bool logged = false;
      for (const auto& e : test::LogCapture::instance().take())
        logged |= e.level == log::Level::Info && e.message == "network unavailable; retrying offline";
      EXPECT_TRUE(logged);
    }
  }
}

TEST_F(FakeCargoTest, DrainReportsWhatTheJobStillHolds) {
  // A process that is never terminated: the drain gives up and counts it.
  platform::Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"1000"};
  sleeper.stdin_mode = sleeper.stdout_mode = sleeper.stderr_mode = platform::Stdio::Null;
  auto job = platform::spawn_in_job(sleeper);
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(runtime_.block_on(wait_job_drained(job->job)), 1u);
  ASSERT_TRUE(job->job.terminate());
  EXPECT_EQ(runtime_.block_on(wait_job_drained(job->job)), 0u);
}

TEST_F(FakeCargoTest, DrainWaitsForAProcessThatEndsShortlyAfter) {
  // The job's last process ends about 30 ms after the drain starts: the drain sees it go.
  platform::Command brief;
  brief.program = "sleep";
  brief.args = {"0.03"};
  brief.stdin_mode = brief.stdout_mode = brief.stderr_mode = platform::Stdio::Null;
  auto job = platform::spawn_in_job(brief);
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(runtime_.block_on(wait_job_drained(job->job)), 0u);
}

}  // namespace
}  // namespace zephrin::core
