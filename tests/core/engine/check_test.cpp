// Checking scripts with the real cargo and clippy in one shared home. cargo is reached through a
// small wrapper in a test cargo home that records each call's standard error, and that can be told
// to hang (standing in for a long build) so cancellation is tested mid-run without timing.
#include "core/engine/check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/ansi/ansi.h"
#include "core/async/runtime.h"
#include "core/engine/script_setup.h"
#include "core/metrics/metrics.h"
#include "core/platform/process.h"
#include "tests/support/file_text.h"
#include "tests/support/rust_test_home.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::read_file;
using test::write_file;

// Call N appends its arguments to "calls"; with a "block" file it notes "started" and hangs until
// its job is killed; otherwise it runs the real cargo, keeping its standard error in stderr.N.
std::string wrapper_script(const fs::path& real_cargo) {
  // The call is logged before its lines are counted, so the first call gets n=1 and writes
  // stderr.1. A hung call is therefore counted too, but leaves no stderr file. The exit code is
  // saved straight after cargo ends, because the cat that passes its standard error on would
  // overwrite $?.
  return "#!/bin/sh\n"
         "dir=$(dirname \"$0\")\n"
         "echo \"$*\" >> \"$dir/calls\"\n"
         "n=$(wc -l < \"$dir/calls\")\n"
         "if [ -f \"$dir/block\" ]; then\n"
         "  echo started >> \"$dir/started\"\n"
         "  while :; do sleep 1; done\n"
         "fi\n"
         "'" +
         real_cargo.string() +
         "' \"$@\" 2>\"$dir/stderr.$n\"\n"
         "code=$?\n"
         "cat \"$dir/stderr.$n\" >&2\n"
         "exit $code\n";
}

// Member order matters: paths are built from the directories declared above them, and destruction
// runs backwards, so the runtime and this reference to the engine go before the CARGO_HOME
// override and the temporary directories they use.
struct Suite {
  test::RustTestHome home;
  test::TempDir cargo_temp;
  fs::path cargo_home = cargo_temp / "cargo-home";
  fs::path bin = cargo_home / "bin";
  // Optional so that the override can wait until the constructor has filled the directory and
  // asked real_cargo_bin() for the real cargo.
  std::optional<test::ScopedEnv> cargo_home_env;
  std::shared_ptr<Engine> engine;
  async::Runtime runtime{2};

  Suite() {
    // Writing to a child that has already exited then gives an error at the call instead of ending
    // the whole test process.
    platform::ignore_sigpipe();
    fs::create_directories(bin);
    // cargo reads its configuration from CARGO_HOME, so redirecting that variable would lose the
    // test home's settings without this copy.
    fs::copy_file(fs::path(ZEPHRIN_TEST_CARGO_HOME) / "config.toml", cargo_home / "config.toml");
    write_file(bin / "cargo", wrapper_script(test::real_cargo_bin() / "cargo"));
    // The wrapper is written as plain text and needs the execute permission before it can be
    // started as cargo.
    fs::permissions(bin / "cargo", fs::perms::owner_all);
    cargo_home_env.emplace("CARGO_HOME", cargo_home.string());
    engine = home.make_engine();
  }
};

// The tests share one home, so calls and metrics pile up from test to test. That is why they
// compare against counts taken beforehand and use script names of their own.
class CheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_ = new Suite(); }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  // Without this, a test that fails early would leave "block" behind and the next cargo call would
  // hang. Removing "started" makes the count of hangs begin at zero again. The error code keeps a
  // failed removal from throwing; "calls" stays, so call numbers go on rising.
  void TearDown() override {
    std::error_code ignored;
    fs::remove(suite_->bin / "block", ignored);
    fs::remove(suite_->bin / "started", ignored);
  }

  static Engine& engine() { return *suite_->engine; }
  static const fs::path& home() { return suite_->engine->home(); }

  static CheckReport check(Engine& engine, const std::string& name, const std::string& code, bool clippy = false,
                           async::CancellationToken cancel = {}) {
    // Blocking here keeps the caller's strings, and temporaries such as the file name, alive until
    // the coroutine has finished.
    return suite_->runtime.block_on(
        run_check(engine, name, "script.rs", code, cancel, clippy ? Clippy::Yes : Clippy::No));
  }
  static CheckReport check(const std::string& name, const std::string& code, bool clippy = false) {
    return check(engine(), name, code, clippy);
  }
  /// Starts a check without waiting for it; the texts must outlive the future.
  static std::future<CheckReport> start_check(const std::string& name, const std::string& code,
                                              const async::CancellationToken& cancel) {
    // Static because the check can still be running after this function has returned, when a
    // temporary string would be gone.
    static const std::string display_name = "script.rs";
    // The check starts on the runtime's own threads, leaving the test thread free to interrupt it.
    // get() on the future waits for the report and rethrows an exception that escaped the
    // coroutine.
    return async::asio::co_spawn(suite_->runtime.executor(),
                                 run_check(engine(), name, display_name, code, cancel, Clippy::No),
                                 async::asio::use_future);
  }

  // Events are returned in file and line order. Tests take the last one as the newest and the one
  // at index `before` as the first new one, so they depend on list_metrics_files giving older
  // files first.
  static std::vector<nlohmann::json> metrics(std::string_view event) {
    std::vector<nlohmann::json> out;
    for (const auto& file : list_metrics_files(home())) {
      for (const auto& line : lines_of(read_file(file))) {
        // With exceptions off, a line that is not valid JSON gives a discarded value, which is no
        // object and is skipped below.
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object() && value.value("event", "") == event) out.push_back(value);
      }
    }
    return out;
  }
  // This total is also the number N of the latest call, which last_cargo_stderr uses to pick its
  // file. Before the first call there is no file and the answer is 0.
  static std::size_t cargo_calls() {
    const fs::path calls = suite_->bin / "calls";
    return fs::exists(calls) ? lines_of(read_file(calls)).size() : 0;
  }
  /// The last real cargo run's standard error, without colours.
  static std::string last_cargo_stderr() {
    // Colour codes can stand between words, so a search for text such as "Checking zephrin-set-"
    // needs them removed. Use this only after a call that got past the hang, since a hung one has
    // no file of its own.
    return strip_ansi(read_file(suite_->bin / ("stderr." + std::to_string(cargo_calls()))));
  }

  /// Waits until the wrapper has hung `count` times in all; a hang of the test cancels nothing, so
  /// this gives up after a minute.
  static bool wait_started(std::size_t count) {
    // The limit is 3000 polls of 20 ms, which is 60 seconds. The count covers hangs since the last
    // TearDown, so 1 means the first hang of the current test.
    const fs::path started = suite_->bin / "started";
    for (int i = 0; i < 3000; ++i) {
      if (fs::exists(started) && lines_of(read_file(started)).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static Suite* suite_;
};

// The parameterised suite derived from this fixture uses the same pointer. googletest tears one
// suite down before setting up the next, so each gets a fresh Suite and the two do not overlap.
Suite* CheckTest::suite_ = nullptr;

// Matches part of a code, so "needless_return" also finds "clippy::needless_return". Diagnostics
// without a code are passed over. The pointer leads into the report and is valid only while that
// report lives.
const ScriptDiagnostic* find_code(const CheckReport& report, std::string_view code) {
  for (const auto& d : report.diagnostics)
    if (d.code && d.code->find(code) != std::string::npos) return &d;
  return nullptr;
}

std::string describe(const CheckReport& report) {
  std::string out;
  for (const auto& d : report.diagnostics) out += "[" + std::string(debug_text(d.level)) + "] " + d.message + "\n";
  return out;
}

TEST_F(CheckTest, RustcErrorIsReportedOnItsScriptLineWithoutASummary) {
  const auto before = metrics("check").size();
  const auto report = check("chk-error", "let a: u32 = 1;\nlet b: u32 = \"two\";\nprintln!(\"{}\", a + b);\n");
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(report.cancelled);
  EXPECT_GT(report.elapsed_ms, 0.0);
  const ScriptDiagnostic* mismatch = find_code(report, "E0308");
  ASSERT_NE(mismatch, nullptr) << describe(report);
  EXPECT_EQ(mismatch->source, DiagnosticSource::Rustc);
  ASSERT_FALSE(mismatch->spans.empty());
  EXPECT_EQ(mismatch->spans[0].line_start, 2u);
  // An error that already points into the script needs no summary from the engine beside it.
  for (const auto& d : report.diagnostics) EXPECT_NE(d.source, DiagnosticSource::Engine) << d.message;

  const auto lines = metrics("check");
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back()["clippy"], false);
  EXPECT_TRUE(lines.back()["ms"].is_number());
}

// Crate-level attributes at the top of a program are taken (they stand first in the bin source),
// and what rustc says about one is shown at the attribute's own line and column.
TEST_F(CheckTest, AnErrorInALeadingAttributeIsReportedAtItsOwnPlace) {
  const auto report =
      check("chk-attribute", "// lints\n  #![deny(unknown_lints)]\n#![allow(no_such_lint)]\nfn main() {}\n");
  EXPECT_FALSE(report.ok);
  const ScriptDiagnostic* unknown = find_code(report, "unknown_lints");
  ASSERT_NE(unknown, nullptr) << describe(report);
  EXPECT_EQ(report.diagnostics.size(), 1u) << describe(report);
  EXPECT_EQ(unknown->level, Severity::Error);
  EXPECT_FALSE(unknown->generated);
  ASSERT_FALSE(unknown->spans.empty());
  const DiagnosticSpan& span = unknown->spans[0];
  // In "#![allow(no_such_lint)]" nine characters come before the lint name, so it starts at column
  // 10. The name has 12 characters and the end column is exclusive, giving 22.
  EXPECT_EQ(std::tie(span.line_start, span.col_start, span.line_end, span.col_end), std::tuple(3u, 10u, 3u, 22u));
  EXPECT_FALSE(span.generated);
  ASSERT_TRUE(unknown->rendered);
  // The rendered text carries a position of its own, which must name the script rather than the
  // bin source.
  EXPECT_NE(strip_ansi(*unknown->rendered).find("script.rs:3:10"), std::string::npos) << *unknown->rendered;
}

TEST_F(CheckTest, WarningsOnlyPassAndAnUnchangedScriptIsFreshTheSecondTime) {
  const std::string code = "#[deprecated]\nfn old() {}\nold();\n";
  const auto first = check("chk-warn", code);
  EXPECT_TRUE(first.ok) << describe(first);
  EXPECT_FALSE(first.cancelled);
  ASSERT_EQ(first.diagnostics.size(), 1u) << describe(first);
  EXPECT_EQ(first.diagnostics[0].level, Severity::Warning);
  ASSERT_FALSE(first.diagnostics[0].spans.empty());
  EXPECT_EQ(first.diagnostics[0].spans[0].line_start, 3u);
  // Shows that the first check did real work; otherwise the missing "Checking" after the second
  // one would prove nothing.
  EXPECT_NE(last_cargo_stderr().find("Checking zephrin-set-"), std::string::npos) << last_cargo_stderr();
  EXPECT_FALSE(engine().has_job("chk-warn#check")) << "a finished check leaves its job registered";

  // Same text again: the bin source is not rewritten, so cargo finds the unit fresh and checks
  // nothing, yet replays the cached warning.
  const auto second = check("chk-warn", code);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.diagnostics, first.diagnostics);
  const std::string err = last_cargo_stderr();
  EXPECT_EQ(err.find("Checking"), std::string::npos) << err;
  EXPECT_EQ(err.find("Compiling"), std::string::npos) << err;
  // Shows that cargo ran to its end, so the two absences above do not come from an empty output.
  EXPECT_NE(err.find("Finished"), std::string::npos) << err;
}

TEST_F(CheckTest, ClippyLintsTheScriptsOwnCodeAndTheMetricSaysSo) {
  const auto before = metrics("check").size();
  const auto calls_before = cargo_calls();
  const auto report = check("chk-clippy", "fn one() -> i32 {\n    return 1;\n}\nprintln!(\"{}\", one());\n", true);
  // One new call means clippy runs in place of a plain check, not after it. It also guarantees
  // that "calls" has a last line to read.
  ASSERT_EQ(cargo_calls(), calls_before + 1);
  // rfind with position 0 tests only the start of the line. The script name chk-clippy becomes the
  // bin s_chk_clippy, and the space after it rules out a longer name.
  EXPECT_EQ(lines_of(read_file(suite_->bin / "calls")).back().rfind("clippy --bin s_chk_clippy ", 0), 0u);
  const ScriptDiagnostic* lint = find_code(report, "needless_return");
  ASSERT_NE(lint, nullptr) << describe(report);
  ASSERT_FALSE(lint->spans.empty());
  EXPECT_EQ(lint->spans[0].line_start, 2u);
  EXPECT_TRUE(report.ok) << describe(report);  // a style lint warns

  const auto lines = metrics("check");
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back()["clippy"], true);
}

TEST_F(CheckTest, UnknownHeaderCrateGivesOneSummaryAtItsHeaderLine) {
  const auto report = check("chk-missing-crate",
                            "//! Uses a crate nobody has.\n//! ```cargo\n//! [dependencies]\n"
                            "//! nonexistent_crate_zz = \"1\"\n//! ```\nprintln!(\"hi\");\n");
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(report.cancelled);
  ASSERT_EQ(report.diagnostics.size(), 1u) << describe(report);
  const auto& d = report.diagnostics[0];
  EXPECT_EQ(d.source, DiagnosticSource::Engine);
  EXPECT_EQ(d.level, Severity::Error);
  EXPECT_NE(d.message.find("nonexistent_crate_zz"), std::string::npos) << d.message;
  // The level already says that this is an error, so cargo's own "error: " prefix must not be
  // repeated in the message.
  EXPECT_NE(d.message.rfind("error: ", 0), 0u) << d.message;
  ASSERT_EQ(d.spans.size(), 1u);
  EXPECT_EQ(d.spans[0].line_start, 4u);
  EXPECT_EQ(d.spans[0].line_end, 4u);
  EXPECT_EQ(d.spans[0].col_start, 1u);
  EXPECT_TRUE(d.spans[0].primary);
}

// Reports made before anything is registered: no cargo, no build lock (the test holds it
// throughout) and no metric.
TEST_F(CheckTest, EarlyFailuresTakeNoLockStartNoCargoAndWriteNoMetric) {
  test::TempDir scratch;
  write_file(scratch / "a-file", "x");
  fs::create_directories(scratch / "empty");
  // No folder can be created below a regular file, so preparing a crate set in this home must
  // fail.
  auto unwritable = std::make_shared<Engine>(scratch / "a-file" / "home", Settings{});

  struct Case {
    std::string what;
    Engine* engine;
    bool without_cargo;
    std::string code;
    std::string message;  // empty: any non-empty text
    std::optional<std::uint32_t> line;
  } cases[] = {
      {"cargo missing", &engine(), true, "println!(\"x\");\n", "cargo was not found", std::nullopt},
      {"unclosed cargo block", &engine(), false, "//! Demo.\n//! ```cargo\n//! [dependencies]\nprintln!(\"x\");\n",
       "the ```cargo block in the header is not closed", 2u},
      {"crate set not preparable", unwritable.get(), false, "println!(\"x\");\n", "", std::nullopt},
  };
  // Both locks stay held through the loop. A check that tried to wait for one would block forever,
  // so getting a report at all shows that no lock was needed.
  auto held = engine().try_lock_build();
  ASSERT_TRUE(held);
  auto held_other = unwritable->try_lock_build();
  ASSERT_TRUE(held_other);
  const auto metrics_before = metrics("check").size();
  const auto calls_before = cargo_calls();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that the overrides end with their case, and the later cases find
    // cargo again.
    std::optional<test::ScopedEnv> no_cargo_home, no_path;
    if (c.without_cargo) {
      no_cargo_home.emplace("CARGO_HOME", (scratch / "empty").string());
      no_path.emplace("PATH", (scratch / "empty").string());
    }
    const auto report = check(*c.engine, "chk-early", c.code);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.cancelled);
    ASSERT_EQ(report.diagnostics.size(), 1u) << describe(report);
    const auto& d = report.diagnostics[0];
    EXPECT_EQ(d.source, DiagnosticSource::Engine);
    EXPECT_EQ(d.level, Severity::Error);
    EXPECT_FALSE(d.code);
    // The text for the unwritable home comes from a failed file operation, so only its presence is
    // checked.
    if (c.message.empty()) EXPECT_FALSE(d.message.empty());
    else EXPECT_EQ(d.message, c.message);
    if (c.line) {
      ASSERT_EQ(d.spans.size(), 1u);
      const auto& s = d.spans[0];
      EXPECT_FALSE(s.file);
      EXPECT_EQ(std::tuple(s.line_start, s.line_end, s.col_start, s.col_end), std::tuple(*c.line, *c.line, 1u, 1u));
      EXPECT_TRUE(s.primary);
      EXPECT_FALSE(s.label || s.replacement || s.applicability || s.generated);
    } else {
      EXPECT_TRUE(d.spans.empty());
    }
  }
  EXPECT_EQ(metrics("check").size(), metrics_before);
  EXPECT_EQ(cargo_calls(), calls_before);
}

TEST_F(CheckTest, UnwritableBinSourceIsReportedAndReleasesTheLock) {
  const std::string code = "println!(\"x\");\n";
  // Repeats the check's own preparation with the same name and code, because the path of the bin
  // source depends on the crate set's folder.
  auto analysed = analyse_script(engine(), "chk-bin", code);
  ASSERT_TRUE(analysed.wrapped);
  auto set = prepare_crate_set(engine(), engine().settings_snapshot(), engine().script_folder("chk-bin"),
                               analysed.wrapped->header);
  ASSERT_TRUE(set) << set.error().text();
  const fs::path bin_path = crate_set_bin_path(set->folder, "s_chk_bin");
  // A folder with something in it cannot be replaced by a file, neither by writing nor by renaming
  // over it.
  fs::create_directories(bin_path / "in-the-way");

  const auto calls_before = cargo_calls();
  const auto report = check("chk-bin", code);
  // Removed before the expectations, so that a failing assertion does not leave the obstacle in
  // the shared home.
  fs::remove_all(bin_path);
  EXPECT_FALSE(report.ok);
  EXPECT_FALSE(report.cancelled);
  ASSERT_EQ(report.diagnostics.size(), 1u) << describe(report);
  EXPECT_EQ(report.diagnostics[0].source, DiagnosticSource::Engine);
  EXPECT_FALSE(report.diagnostics[0].message.empty());
  EXPECT_EQ(cargo_calls(), calls_before);
  // This fails if the check kept the build lock. The lock taken here is a temporary and is
  // released at the end of the statement.
  EXPECT_TRUE(engine().try_lock_build());
  EXPECT_FALSE(engine().has_job("chk-bin#check")) << "the check stopped early and left its job registered";
}

TEST_F(CheckTest, CancelledWhileWaitingForTheLockGivesAnEmptyCancelledReport) {
  const auto before = metrics("check").size();
  const std::string name = "chk-wait", code = "println!(\"x\");\n";
  async::CancellationToken parent;
  std::future<CheckReport> pending;
  {
    // While the test holds the lock the check cannot reach cargo. The cancel may arrive before or
    // during the wait, and the expected report is the same. The report is fetched inside this
    // block so that the lock is still held when the check ends.
    auto held = engine().try_lock_build();
    ASSERT_TRUE(held);
    pending = start_check(name, code, parent);
    parent.cancel();
    const auto report = pending.get();
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.ok);
    EXPECT_TRUE(report.diagnostics.empty()) << describe(report);
    EXPECT_FALSE(engine().has_job(name + "#check")) << "the cancelled check left its job registered";
  }
  // A check that never got as far as running cargo leaves no metric, unlike one interrupted during
  // its cargo run.
  EXPECT_EQ(metrics("check").size(), before);
  // The lock was never taken by the cancelled check, and the name checks normally afterwards.
  EXPECT_TRUE(check(name, code).ok);
}

enum class Interrupt { SecondCheck, Release, CancelParent };

class CheckInterruptTest : public CheckTest, public ::testing::WithParamInterface<Interrupt> {};

// The first check hangs inside cargo; each way of stopping it ends its cargo run, reports it
// cancelled and still writes its metric.
TEST_P(CheckInterruptTest, StopsTheCheckWhileCargoRuns) {
  const Interrupt how = GetParam();
  const std::string name = "chk-interrupt", code = "println!(\"x\");\n";
  const auto before = metrics("check").size();
  // Must exist before the check starts, since the wrapper looks for it just once, before running
  // cargo.
  write_file(suite_->bin / "block", "");
  async::CancellationToken parent;
  auto first = start_check(name, code, parent);
  // If the wrapper did not hang, the check's own report is the best explanation, so it is
  // collected for the failure message.
  if (!wait_started(1)) {
    const auto report = first.get();
    FAIL() << "cargo never started; calls " << cargo_calls() << "; " << describe(report);
  }

  std::future<CheckReport> second;
  // The first cargo is already in its endless loop and does not look at the file again, so it
  // stays hung. Removing the file before the interruption lets a second check's cargo run
  // normally.
  fs::remove(suite_->bin / "block");
  switch (how) {
    // A new check of the same name displaces the running one. It has a token of its own, so
    // nothing but the shared name links the two.
    case Interrupt::SecondCheck: second = start_check(name, code, async::CancellationToken()); break;
    case Interrupt::Release: release_script_name(engine(), name); break;
    case Interrupt::CancelParent: parent.cancel(); break;
  }
  const auto report = first.get();
  EXPECT_TRUE(report.cancelled);
  EXPECT_FALSE(report.ok);
  EXPECT_TRUE(report.diagnostics.empty()) << describe(report);
  const auto lines = metrics("check");
  // At least one, not exactly one: a second check may already have added its own metric. The entry
  // at index `before` is taken to be the interrupted check's.
  ASSERT_GE(lines.size(), before + 1);
  EXPECT_EQ(lines[before]["clippy"], false);
  EXPECT_GT(lines[before]["ms"].get<double>(), 0.0);

  // Only the SecondCheck case fills this future. It has to finish before the job test below,
  // because both checks register under the same key.
  if (second.valid()) {
    const auto next = second.get();
    EXPECT_TRUE(next.ok) << describe(next);
    EXPECT_FALSE(next.cancelled);
  }
  EXPECT_FALSE(engine().has_job(name + "#check"));
}

INSTANTIATE_TEST_SUITE_P(Ways, CheckInterruptTest,
                         ::testing::Values(Interrupt::SecondCheck, Interrupt::Release, Interrupt::CancelParent),
                         [](const ::testing::TestParamInfo<Interrupt>& param_info) {
                           // These texts become the end of the test names, where googletest
                           // accepts only letters, digits and underscores.
                           switch (param_info.param) {
                             case Interrupt::SecondCheck: return std::string("SecondCheckOfTheName");
                             case Interrupt::Release: return std::string("ReleaseOfTheName");
                             case Interrupt::CancelParent: return std::string("CancelledParent");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace zephrin::core
