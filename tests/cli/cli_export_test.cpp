// zephrin_cli export and build, end to end: the exported package builds and runs with plain cargo,
// and the built program runs on its own.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/commands.h"
#include "core/async/runtime.h"
#include "tests/cli/cli_child.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;

/// A program other than zephrin_cli, with both streams collected.
ChildOutcome run_program(const fs::path& program, std::vector<std::string> args, const fs::path& cwd,
                         std::vector<std::pair<std::string, std::string>> env = {}) {
  core::platform::Command command;
  command.program = program;
  command.args = std::move(args);
  for (auto& [name, value] : env) command.set_env(name, value);
  command.working_dir = cwd;
  return run_child(std::move(command));
}

constexpr const char* kJsonScript =
    "//! ```cargo\n"
    "//! [dependencies]\n"
    "//! serde_json = \"1\"\n"
    "//! ```\n"
    "let v = serde_json::json!({\"exported\": [1, 2]});\n"
    "println!(\"value {v}\");\n";

class CliExport : public SharedCliHome {
 protected:
  static ChildOutcome cli(std::vector<std::string> args) {
    return run_cli_child(home_->home(), std::move(args), home_->temp().path());
  }
};

TEST_F(CliExport, ExportedPackageRunsWithPlainCargo) {
  const auto file = script("cb_export_json.rs", kJsonScript);
  const fs::path out = home_->temp() / "cb-exported";
  write_file(out / "notes.txt", "kept");

  const auto exported = cli({"export", file.string(), "cb-exported"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out, "cb-exported\n");  // DIR as typed
  EXPECT_EQ(exported.err, "");
  for (const char* name : {"Cargo.toml", "src/main.rs", ".gitignore", "zephrin-dump/Cargo.toml", "notes.txt"})
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  EXPECT_EQ(read_file(out / "notes.txt"), "kept");
  EXPECT_NE(read_file(out / "Cargo.toml").find("name = \"cb-export-json\""), std::string::npos);

  const auto ran = run_program(real_cargo_bin() / "cargo", {"run", "--quiet"}, out,
                               {{"CARGO_TARGET_DIR", shared_test_target().string()}});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "value {\"exported\":[1,2]}\n") << ran.err;
}

TEST_F(CliExport, HeaderErrorWritesNothing) {
  const auto file = script("cb_export_bad.rs", "//! ```cargo\n//! [dependencies]\nfn main() {}\n");
  const auto outcome = cli({"export", file.string(), "cb-bad-export"});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("Error: line 1: ")) << outcome.err;
  EXPECT_FALSE(fs::exists(home_->temp() / "cb-bad-export"));
}

TEST_F(CliExport, BuildMakesAProgramThatRuns) {
  const auto file = script("Cb Build Tool.rs", "let n: u32 = 6 * 7;\nprintln!(\"built says {n}\");\n");
  const fs::path out = home_->temp() / "cb-bin" / "nested" / "cbtool";

  const auto built = cli({"build", file.string(), out.string()});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_EQ(built.out, out.string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(home_->home() / "exports" / "cb-build-tool" / "Cargo.toml"));

  const auto ran = run_program(out, {}, home_->temp().path());
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "built says 42\n");
}

TEST_F(CliExport, BuildThatDoesNotCompileLeavesOutAlone) {
  const auto file = script("cb_build_broken.rs", "let n: u32 = \"text\";\nprintln!(\"{n}\");\n");
  const fs::path out = home_->temp() / "cb-broken-bin" / "tool";
  const auto built = cli({"build", file.string(), out.string()});
  EXPECT_EQ(built.code, 1);
  EXPECT_EQ(built.out, "");
  EXPECT_TRUE(built.err.starts_with("Error: ")) << built.err;
  EXPECT_NE(built.err.find("error[E0308]"), std::string::npos) << built.err;
  EXPECT_EQ(built.err.find('\x1b'), std::string::npos);  // cargo ran without colours
  EXPECT_FALSE(fs::exists(out.parent_path()));
}

// Two consoles (or a console beside the MCP server) build scripts of one name at once: both share
// the export folder and the program file, and each must still get the program of its own text.
TEST_F(CliExport, TwoBuildsOfOneNameInTwoProcessesEachGetTheirOwnProgram) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<fs::path> outs;
    std::vector<std::unique_ptr<ChildProcess>> builds;
    for (const char* side : {"left", "right"}) {
      const auto file =
          script(std::string("cb-twin-") + side + "/cb_twin.rs", fmt::format("println!(\"{} {}\");\n", side, round));
      outs.push_back(home_->temp() / fmt::format("cb-twin-{}-{}", side, round));
      core::platform::Command command =
          cli_command(home_->home(), {"build", file.string(), outs.back().string()}, home_->temp().path());
      command.stdin_mode = core::platform::Stdio::Null;
      builds.push_back(std::make_unique<ChildProcess>(std::move(command)));
    }
    for (auto& build : builds) {
      const ChildOutcome built = build->finish();
      EXPECT_EQ(built.code, 0) << built.err;
    }
    EXPECT_EQ(run_program(outs[0], {}, home_->temp().path()).out, fmt::format("left {}\n", round));
    EXPECT_EQ(run_program(outs[1], {}, home_->temp().path()).out, fmt::format("right {}\n", round));
  }
}

// In process, so that the Ctrl+C token can be cancelled before the build without racing a child.
TEST_F(CliExport, CancelledBuildIsTheErrorCancelled) {
  const auto file = script("cb_build_cancel.rs", "println!(\"never built\");\n");
  const fs::path out = home_->temp() / "cb-cancel-bin" / "tool";
  auto engine = home_->make_engine();
  core::async::CancellationToken token;
  token.cancel();
  core::async::Runtime runtime(2);
  const auto result = runtime.block_on(cli::build_command(*engine, token, file, out));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "cancelled");
  EXPECT_FALSE(fs::exists(out.parent_path()));
}

}  // namespace
}  // namespace zephrin::test
