// Warming crate sets: one real warm-up build of the default set with the real cargo, and the
// task's other endings against a stand-in cargo in a temporary cargo home.
#include "core/engine/prewarm.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "core/async/runtime.h"
#include "core/engine/script_setup.h"
#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "core/json/json.h"
#include "core/metrics/metrics.h"
#include "core/platform/process.h"
#include "tests/core/engine/run_event_log.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/rust_test_home.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using test::keys_of;
using test::lines_of;
using test::LogCapture;
using test::read_file;
using test::write_file;

// Gathers the metric lines of one event from all metrics files under a home. Parsing runs with
// exceptions off, so a malformed line gives a value that is no object and is skipped.
std::vector<json::Json> metrics(const fs::path& home, std::string_view event) {
  std::vector<json::Json> out;
  for (const auto& file : list_metrics_files(home)) {
    for (const auto& line : lines_of(read_file(file))) {
      auto value = json::Json::parse(line, nullptr, false);
      if (value.is_object() && value.value("event", "") == event) out.push_back(value);
    }
  }
  return out;
}

// Prepares the set that a script without any header of its own gets. Preparing also writes the
// set's Cargo.toml, so tests can read the manifest, or compute a marker from it, before any build
// has run.
Result<CrateSet> default_set(Engine& engine) {
  auto analysed = analyse_script(engine, std::nullopt, "");
  if (!analysed.wrapped) return fail(analysed.wrapped.error().text());
  return prepare_crate_set(engine, engine.settings_snapshot(), std::nullopt, analysed.wrapped->header);
}

// Takes everything captured so far and keeps only the task's own target. Events of other targets
// are dropped for good, and a later call sees only what was logged since.
std::vector<test::LoggedEvent> task_events() {
  std::vector<test::LoggedEvent> out;
  for (auto& e : LogCapture::instance().take())
    if (e.target == "zephrin_mcp") out.push_back(std::move(e));
  return out;
}

TEST(PrewarmRealCargo, WarmsTheDefaultSetOnceAndWritesMarkerAndMetric) {
  // Otherwise a write to a pipe whose reader has gone would end the whole test process.
  platform::ignore_sigpipe();
  test::RustTestHome rust;
  auto engine = rust.make_engine();
  async::Runtime runtime(2);
  auto set = default_set(*engine);
  ASSERT_TRUE(set) << set.error().text();
  const SettingsSnapshot settings = snapshot_settings(*engine);

  std::vector<RunEvent> events;
  std::mutex mutex;
  // The sink may be called on a runtime thread, hence the mutex. The checks read the vector
  // without it once block_on has returned.
  auto sink = std::make_shared<const std::function<void(RunEvent)>>([&](RunEvent e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  });
  auto first = runtime.block_on(prewarm_build_workspace(sink, *engine, settings, *set, {}, /*release=*/false));
  // A CargoOutcome only says that cargo ran. Whether it built anything is a separate question,
  // asked by warm_up_succeeded.
  const auto* outcome = std::get_if<CargoOutcome>(&first);
  ASSERT_NE(outcome, nullptr);
  ASSERT_TRUE(warm_up_succeeded(*outcome)) << outcome->stderr_text;
  ASSERT_FALSE(events.empty());
  const RunEvent announce{RunEvent::Stage{RunStage{RunStage::PreparingCrates{{"serde"}}}}};
  EXPECT_EQ(events.front(), announce);
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_TRUE(std::holds_alternative<RunEvent::BuildLine>(events[i].value));

  // The marker's whole content is the short hash of the manifest, under a name that depends on the
  // profile. A dev build therefore says nothing about release, which stays cold.
  EXPECT_EQ(read_file(warm_marker_path(set->folder, "dev")), short_hash(read_file(set->folder / "Cargo.toml")));
  EXPECT_FALSE(fs::exists(warm_marker_path(set->folder, "release")));
  EXPECT_FALSE(is_crate_set_warm(set->folder, "release"));
  const auto lines = metrics(engine->home(), "prewarm.build");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(keys_of(lines[0]), (std::vector<std::string>{"ts", "event", "ms", "crates", "profile"}));
  EXPECT_EQ(lines[0]["crates"], json::Json::array({"serde"}));
  EXPECT_EQ(lines[0]["profile"], "dev");

  // The marker spares the second warm-up: nothing is announced, built or measured.
  events.clear();
  auto second = runtime.block_on(prewarm_build_workspace(sink, *engine, settings, *set, {}, /*release=*/false));
  EXPECT_TRUE(std::holds_alternative<AlreadyWarm>(second));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(metrics(engine->home(), "prewarm.build").size(), 1u);
}

// A stand-in cargo: appends its arguments to "calls", writes "stderr" to its standard error and
// exits with the code in "exit" (0 without it). With a "signal" file it kills itself with that
// signal; with a "block" file it notes "started" and hangs until its job is ended.
constexpr std::string_view kPrewarmFakeCargo = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
[ -f "$dir/stderr" ] && cat "$dir/stderr" >&2
if [ -f "$dir/block" ]; then
  echo started >> "$dir/started"
  while :; do sleep 1; done
fi
ulimit -c 0
[ -f "$dir/signal" ] && kill -s "$(cat "$dir/signal")" $$
exit $(cat "$dir/exit" 2>/dev/null || echo 0)
)sh";

// Runs the warm-up against the shell script above, steered by files beside it in `bin_`. The
// settings and home are temporary, so each test starts with a cold set and no recorded calls.
class PrewarmFakeCargo : public ::testing::Test {
 protected:
  PrewarmFakeCargo() {
    platform::ignore_sigpipe();
    fs::create_directories(bin_);
    write_file(bin_ / "cargo", kPrewarmFakeCargo);
    fs::permissions(bin_ / "cargo", fs::perms::owner_all);
    // Drops what earlier tests logged, so that counts of events start at zero.
    LogCapture::instance().take();
  }

  // The script appends one line per start, so the number of lines is the number of cargo runs.
  // Before the first run the file does not exist, which counts as zero.
  std::size_t calls() const { return fs::exists(bin_ / "calls") ? lines_of(read_file(bin_ / "calls")).size() : 0; }
  void run_task(async::CancellationToken shutdown = {}) { runtime_.block_on(prewarm_task(engine_, shutdown)); }
  WarmUpResult warm_up(const CrateSet& set, bool release) {
    // No sink is passed, as these tests judge the warm-up by its result, the marker and the
    // recorded calls.
    return runtime_.block_on(prewarm_build_workspace(nullptr, *engine_, snapshot_settings(*engine_), set, {}, release));
  }

  // The order of these members matters. The paths are built from `temp_`, the environment from the
  // paths, and destruction goes backwards: the runtime goes first, then the engine, then the
  // variables are restored and the folder is removed last.
  test::TempDir temp_;
  fs::path bin_ = temp_ / "cargo-home" / "bin";
  test::ScopedEnv cargo_home_{"CARGO_HOME", (temp_ / "cargo-home").string()};
  test::ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>(temp_ / "home", Settings{});
  async::Runtime runtime_{2};
};

TEST_F(PrewarmFakeCargo, WarmDefaultSetIsLoggedWithoutCargoOrTheLock) {
  auto set = default_set(*engine_);
  ASSERT_TRUE(set) << set.error().text();
  // A marker written by hand is enough to make the set warm, since only its text is compared with
  // the manifest's hash.
  write_file(warm_marker_path(set->folder, "dev"), short_hash(read_file(set->folder / "Cargo.toml")));

  // Held by the test: a task that asked for it would wait until the guard below gives up.
  auto held = engine_->try_lock_build();
  ASSERT_TRUE(held);
  async::CancellationToken shutdown;
  std::atomic<bool> done{false};
  // Gives up after 600 steps of 100 ms, about a minute. A task stuck on the lock is then cancelled
  // and fails the message check below instead of hanging the test.
  std::thread guard([&] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) shutdown.cancel();
  });
  run_task(shutdown);
  // Must come before the join: the guard then leaves at its next step rather than sleeping out its
  // minute.
  done = true;
  guard.join();

  const auto events = task_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].message, "build workspace is warm");
  EXPECT_EQ(calls(), 0u);
}

TEST_F(PrewarmFakeCargo, ShutdownWhileWaitingForTheLockIsACancellation) {
  auto held = engine_->try_lock_build();
  ASSERT_TRUE(held);
  async::CancellationToken shutdown;
  auto pending = async::asio::co_spawn(runtime_.executor(), prewarm_task(engine_, shutdown), async::asio::use_future);
  // The cancel may arrive before the task has reached the lock or while it waits there. Both must
  // end alike, because `held` keeps the lock until the test is over.
  shutdown.cancel();
  pending.get();

  const auto events = task_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].message, "pre-warm was cancelled");
  EXPECT_EQ(calls(), 0u);
  auto set = default_set(*engine_);
  ASSERT_TRUE(set);
  EXPECT_FALSE(fs::exists(warm_marker_path(set->folder, "dev")));
}

TEST_F(PrewarmFakeCargo, FailedWarmUpIsLoggedAsAFailureWithCargosReason) {
  struct Case {
    std::string what;
    std::optional<std::string> stderr_text;
    bool remove_cargo;
    // The full text expected, except with cargo missing: there it is only the prefix, and the test
    // asks merely that some reason follows.
    std::string message;
    std::string signal = {};
  } cases[] = {
      {"error text", "   Compiling serde v1.0.0\nerror: could not compile `serde` (lib)\n", false,
       "pre-warm failed: could not compile `serde` (lib)"},
      {"exit code only", std::nullopt, false, "pre-warm failed: cargo exited with code 101"},
      {"killed", std::nullopt, false, "pre-warm failed: cargo was ended by signal 9 (SIGKILL)", "KILL"},
      {"cargo missing", std::nullopt, true, "pre-warm failed: "},
  };
  // Applies to all cases, but the killed one never gets that far: the script sends itself the
  // signal before its exit line.
  write_file(bin_ / "exit", "101");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Files left from the case before would change this one: the old error text, for example,
    // would hide the exit code. Nothing puts the script back once it is removed, so the case
    // without cargo has to be last.
    fs::remove(bin_ / "stderr", ignored);
    fs::remove(bin_ / "signal", ignored);
    if (c.stderr_text) write_file(bin_ / "stderr", *c.stderr_text);
    if (!c.signal.empty()) write_file(bin_ / "signal", c.signal);
    if (c.remove_cargo) fs::remove(bin_ / "cargo");
    const auto calls_before = calls();
    run_task();

    const auto events = task_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    if (c.remove_cargo) {
      EXPECT_EQ(events[0].message.rfind(c.message, 0), 0u) << events[0].message;
      EXPECT_GT(events[0].message.size(), c.message.size());
    } else {
      EXPECT_EQ(events[0].message, c.message);
      EXPECT_EQ(calls(), calls_before + 1);  // a plain failure is not retried
    }
    auto set = default_set(*engine_);
    ASSERT_TRUE(set);
    EXPECT_FALSE(fs::exists(warm_marker_path(set->folder, "dev")));
    EXPECT_TRUE(metrics(engine_->home(), "prewarm.build").empty());
  }
}

TEST_F(PrewarmFakeCargo, ProfilesHaveTheirOwnMarkersAndAStaleMarkerBuildsAgain) {
  auto set = default_set(*engine_);
  ASSERT_TRUE(set) << set.error().text();
  const std::string hash = short_hash(read_file(set->folder / "Cargo.toml"));
  write_file(warm_marker_path(set->folder, "dev"), hash);

  EXPECT_TRUE(std::holds_alternative<AlreadyWarm>(warm_up(*set, false)));
  EXPECT_EQ(calls(), 0u);
  EXPECT_TRUE(std::holds_alternative<CargoOutcome>(warm_up(*set, true)));
  ASSERT_EQ(calls(), 1u);
  // The space after the name makes sure the match covers the whole binary name and not just its
  // beginning.
  EXPECT_NE(lines_of(read_file(bin_ / "calls"))[0].find("build --bin s__warm "), std::string::npos);
  EXPECT_NE(lines_of(read_file(bin_ / "calls"))[0].find("--release"), std::string::npos);
  EXPECT_EQ(read_file(warm_marker_path(set->folder, "release")), hash);
  auto lines = metrics(engine_->home(), "prewarm.build");
  // One line for two warm-ups: the dev call found its marker and measured nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["profile"], "release");

  // A marker of an older manifest (or one with a line feed) does not count.
  for (const std::string& stale : {std::string("0123456789abcdef"), hash + "\n"}) {
    write_file(warm_marker_path(set->folder, "dev"), stale);
    const auto before = calls();
    EXPECT_TRUE(std::holds_alternative<CargoOutcome>(warm_up(*set, false)));
    EXPECT_EQ(calls(), before + 1);
    // The build replaces the stale text with the exact hash, so both rounds start from a valid
    // marker that the test then spoils.
    EXPECT_EQ(read_file(warm_marker_path(set->folder, "dev")), hash);
  }
}

// Shutdown while the warm-up build runs: cargo's job ends, the set stays cold, nothing is measured.
TEST_F(PrewarmFakeCargo, ShutdownDuringTheBuildLeavesNoMarkerAndNoMetric) {
  write_file(bin_ / "block", "");
  async::CancellationToken shutdown;
  auto pending = async::asio::co_spawn(runtime_.executor(), prewarm_task(engine_, shutdown), async::asio::use_future);
  bool started = false;
  // Waits up to 3000 times 20 ms, about a minute, for the script's sign of life. Cancelling
  // earlier could end the task before cargo runs, which is the case of the lock test above.
  for (int i = 0; i < 3000 && !started; ++i) {
    started = fs::exists(bin_ / "started");
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(started) << "the stand-in cargo never ran";
  shutdown.cancel();
  // Puts a limit on the wait, which get() alone would not have, should the cancel fail to end the
  // hanging script.
  ASSERT_EQ(pending.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  pending.get();

  const auto events = task_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].message, "pre-warm was cancelled");
  EXPECT_EQ(calls(), 1u);
  auto set = default_set(*engine_);
  ASSERT_TRUE(set);
  EXPECT_FALSE(fs::exists(warm_marker_path(set->folder, "dev")));
  EXPECT_TRUE(metrics(engine_->home(), "prewarm.build").empty());
}

// A hand edit of a set's manifest makes the set cold; the next preparation writes the manifest back,
// and the marker of the warm-up before the edit counts again.
TEST_F(PrewarmFakeCargo, AHandEditedManifestIsRestoredAndTheOldMarkerMatchesAgain) {
  auto set = default_set(*engine_);
  ASSERT_TRUE(set) << set.error().text();
  const fs::path manifest = set->folder / "Cargo.toml";
  const std::string generated = read_file(manifest);
  ASSERT_TRUE(std::holds_alternative<CargoOutcome>(warm_up(*set, false)));
  ASSERT_EQ(calls(), 1u);

  write_file(manifest, generated + "\n[features]\nedited = []\n");
  // The marker itself is untouched. The set is cold because the hash is taken from the manifest as
  // it is on disk now.
  EXPECT_FALSE(is_crate_set_warm(set->folder, "dev"));

  auto prepared = default_set(*engine_);
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(read_file(manifest), generated);
  EXPECT_TRUE(std::holds_alternative<AlreadyWarm>(warm_up(*prepared, false)));
  // Still the one call from before the edit: restoring the same bytes gives the same hash, so no
  // rebuild is needed.
  EXPECT_EQ(calls(), 1u);
}

// A link planted at a marker would have the hash written over whatever it points to: the marker
// replaces the link instead.
TEST_F(PrewarmFakeCargo, AMarkerNeverWritesThroughAPlantedLink) {
  auto set = default_set(*engine_);
  ASSERT_TRUE(set) << set.error().text();
  const fs::path victim = temp_ / "victim";
  write_file(victim, "kept");
  const fs::path marker = warm_marker_path(set->folder, "dev");
  // Read through the link, the marker says "kept", which is not the manifest's hash. The set is
  // therefore cold, and the warm-up has to build and write the marker.
  fs::create_symlink(victim, marker);
  EXPECT_TRUE(std::holds_alternative<CargoOutcome>(warm_up(*set, false)));
  EXPECT_EQ(read_file(victim), "kept");
  // symlink_status looks at the entry itself, where status would follow a link and report on its
  // target.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(marker)));
  EXPECT_EQ(read_file(marker), short_hash(read_file(set->folder / "Cargo.toml")));
}

}  // namespace
}  // namespace zephrin::core
