// The real cargo building a tiny crate-set-like package: a compile error comes back on the script's
// own line, and the fixed script builds to an executable while cargo's lines reach the sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/async/runtime.h"
#include "core/cargo/cargo.h"
#include "core/engine/cargo_build.h"
#include "core/platform/process.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Line 1 of the bin source is generated; script line L is source line L + 1.
std::string bin_source(std::string_view script) { return "fn main() {\n" + std::string(script) + "}\n"; }

// Holds a package on disk and all that is needed to build it. Members are initialised in the order
// they are declared, and later ones use earlier ones: `cargo_bin_` needs `home_env_`, `path_`
// needs `cargo_bin_`, and `set_` and `engine_` need `temp_`. Keep that order when adding a member.
class RealCargoTest : public ::testing::Test {
 protected:
  // The empty `[workspace]` table makes the package its own workspace root, so cargo does not
  // search the parent folders for one.
  RealCargoTest() {
    platform::ignore_sigpipe();
    write_file(set_ / "Cargo.toml",
               "[package]\nname = \"set\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[workspace]\n\n"
               "[[bin]]\nname = \"s_t\"\npath = \"src/bin/s_t.rs\"\n");
    fs::create_directories(set_ / "src" / "bin");
  }

  Toolchain toolchain() const {
    Toolchain tc;
    tc.cargo = cargo_bin_ / "cargo";
    tc.rustc = cargo_bin_ / "rustc";
    return tc;
  }

  // Blocks until cargo has ended. A script that does not compile still gives a successful Result,
  // with the failure in the exit code and messages, so callers check both levels. The token is new
  // and nobody else holds it, so the build is not cancelled from here.
  Result<CargoOutcome> build(const RunEventSink& sink) {
    return runtime_.block_on(run_cargo(engine_, SettingsSnapshot{engine_.settings_snapshot(), toolchain()}, set_, "s_t",
                                       context_, sink, async::CancellationToken(), CargoCommand::Build,
                                       /*release=*/false));
  }

  const char* home_env_ = std::getenv("HOME");
  fs::path cargo_bin_ = fs::path(home_env_ ? home_env_ : "/root") / ".cargo" / "bin";
  test::ScopedEnv cargo_home_{"CARGO_HOME", ZEPHRIN_TEST_CARGO_HOME};
  // The old PATH is read before it is replaced and kept behind the cargo folder, so other tools
  // such as the linker are still found.
  test::ScopedEnv path_{"PATH", cargo_bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
  test::TempDir temp_;
  fs::path set_ = temp_ / "set";
  Engine engine_{temp_ / "home", Settings{}};
  // `script_lines` must match the length of the scripts below, which are three lines each.
  DiagnosticContext context_{.bin_name = "s_t", .display_name = "script.rs", .script_lines = 3};
  async::Runtime runtime_{2};
};

TEST_F(RealCargoTest, ErrorMapsToTheScriptLineAndTheFixedScriptBuilds) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The lock guards `lines` against calls from the runtime's threads. `std::get` throws for
  // another kind of event, so this sink accepts build lines only.
  auto sink = std::make_shared<const std::function<void(RunEvent)>>([&](RunEvent event) {
    std::lock_guard lock(mutex);
    lines.push_back(std::get<RunEvent::BuildLine>(event.value).line);
  });

  write_file(set_ / "src" / "bin" / "s_t.rs",
             bin_source("let a: u32 = 1;\nlet b: u32 = \"two\";\nprintln!(\"{}\", a + b);\n"));
  auto failed = build(sink);
  ASSERT_TRUE(failed) << failed.error().text();
  EXPECT_NE(cargo_end(*failed), CargoEnd::Cancelled);
  ASSERT_TRUE(failed->exit_code);
  EXPECT_NE(*failed->exit_code, 0);
  EXPECT_FALSE(build_succeeded(*failed));
  EXPECT_EQ(failed->messages.build_success, false);
  // Points into `failed`, which therefore has to stay alive and unchanged while the checks below
  // use it.
  const ScriptDiagnostic* mismatch = nullptr;
  for (const auto& d : failed->messages.diagnostics)
    if (d.code == "E0308") mismatch = &d;
  ASSERT_NE(mismatch, nullptr) << failed->stderr_text;
  EXPECT_EQ(mismatch->level, Severity::Error);
  ASSERT_FALSE(mismatch->spans.empty());
  EXPECT_EQ(mismatch->spans[0].line_start, 2u);
  EXPECT_FALSE(mismatch->spans[0].file);
  ASSERT_TRUE(mismatch->rendered);
  EXPECT_NE(mismatch->rendered->find("script.rs:2:"), std::string::npos) << *mismatch->rendered;
  EXPECT_FALSE(failed->messages.executable);

  {
    // Drops the lines of the failed build, since the comparison below is with the second build's
    // stderr alone.
    std::lock_guard lock(mutex);
    lines.clear();
  }
  write_file(set_ / "src" / "bin" / "s_t.rs",
             bin_source("let a: u32 = 1;\nlet b: u32 = 2;\nprintln!(\"{}\", a + b);\n"));
  auto built = build(sink);
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ(built->exit_code, 0) << built->stderr_text;
  EXPECT_TRUE(build_succeeded(*built));
  EXPECT_TRUE(built->messages.diagnostics.empty());
  ASSERT_TRUE(built->messages.executable);
  const fs::path exe = *built->messages.executable;
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  EXPECT_EQ(exe.filename(), "s_t");
  // The shared target folder under the home is the one cargo used.
  EXPECT_EQ(exe.string().rfind((temp_ / "home" / "target").string(), 0), 0u) << exe;
  std::lock_guard lock(mutex);
  ASSERT_FALSE(lines.empty());
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  // Lines reach the sink without their newline, so adding one to each must rebuild stderr exactly:
  // none lost, repeated or out of order.
  EXPECT_EQ(joined, built->stderr_text);
  EXPECT_NE(joined.find("Compiling"), std::string::npos) << joined;
}

}  // namespace
}  // namespace zephrin::core
