// zephrin_cli export and build, end to end: the exported package builds and runs with plain cargo,
// and the built program runs on its own.
#include <algorithm>
#include <cstdlib>
#include <functional>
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

constexpr const char* kKeptScript = "println!(\"keep me\");\n";

class CliExport : public SharedCliHome {
 protected:
  static ChildOutcome cli(std::vector<std::string> args) {
    return run_cli_child(home_->home(), std::move(args), home_->temp().path());
  }
  /// A fresh folder holding the script at `script` (relative to it), with `plant` run in it.
  static fs::path case_folder(const std::string& label, const std::string& script, const std::function<void()>& plant) {
    const fs::path folder = home_->temp() / "cb-keep" / label;
    write_file(folder / script, kKeptScript);
    const fs::path cwd = fs::current_path();
    fs::current_path(folder);
    plant();
    fs::current_path(cwd);
    return folder;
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

/// Every path below `root` (links listed, not followed), with what is there, in order.
std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) line += " -> " + fs::read_symlink(entry.path()).string();
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An output that is the script, by any name, is refused before anything is written or built, and
// so is one that cannot take what the command puts there, naming the output and the cause.
TEST_F(CliExport, AnOutputThatWouldReplaceTheScriptIsRefusedWithNothingWritten) {
  const auto none = [] {};
  const struct {
    std::string label;
    std::string script;
    std::function<void()> plant;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"build-onto-itself",
       "s.rs",
       none,
       {"build", "s.rs", "s.rs"},
       "s.rs: the script itself, which the program would replace"},
      {"build-onto-a-link",
       "s.rs",
       [] { fs::create_symlink("s.rs", "out"); },
       {"build", "s.rs", "out"},
       "out: the script itself, which the program would replace"},
      {"build-onto-a-hard-link",
       "s.rs",
       [] { fs::create_hard_link("s.rs", "out"); },
       {"build", "s.rs", "out"},
       "out: the script itself, which the program would replace"},
      {"build-through-a-linked-folder",
       "proj/s.rs",
       [] { fs::create_directory_symlink("proj", "alias"); },
       {"build", "proj/s.rs", "alias/s.rs"},
       "alias/s.rs: the script itself, which the program would replace"},
      {"build-onto-a-folder",
       "s.rs",
       [] { fs::create_directory("out"); },
       {"build", "s.rs", "out"},
       "out: Is a directory (os error 21)"},
      {"export-onto-itself",
       "s.rs",
       none,
       {"export", "s.rs", "s.rs"},
       "s.rs: the script itself, not a folder to export into"},
      {"export-onto-a-file",
       "s.rs",
       [] { write_file(fs::absolute("notes.txt"), "notes"); },
       {"export", "s.rs", "notes.txt"},
       "notes.txt: Not a directory (os error 20)"},
      {"export-below-a-file",
       "s.rs",
       [] { write_file(fs::absolute("notes.txt"), "notes"); },
       {"export", "s.rs", "notes.txt/pkg"},
       "notes.txt/pkg: Not a directory (os error 20)"},
      {"export-over-its-main",
       "src/main.rs",
       none,
       {"export", "src/main.rs", "."},
       "./src/main.rs: the script itself, which the export would replace"},
      {"export-over-its-manifest",
       "Cargo.toml",
       none,
       {"export", "Cargo.toml", "."},
       "./Cargo.toml: the script itself, which the export would replace"},
      {"export-over-a-hard-link",
       "s.rs",
       [] {
         fs::create_directories("pkg/src");
         fs::create_hard_link("s.rs", "pkg/src/main.rs");
       },
       {"export", "s.rs", "pkg"},
       "pkg/src/main.rs: the script itself, which the export would replace"},
      {"export-through-a-linked-folder",
       "proj/src/main.rs",
       [] { fs::create_directory_symlink("proj", "pkg"); },
       {"export", "proj/src/main.rs", "pkg"},
       "pkg/src/main.rs: the script itself, which the export would replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = case_folder(c.label, c.script, c.plant);
    const std::vector<std::string> before = entries_below(folder);
    const auto outcome = run_cli_child(home_->home(), c.args, folder);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: " + c.error + "\n");
    EXPECT_EQ(read_file(folder / c.script), kKeptScript);
    EXPECT_EQ(entries_below(folder), before);
  }
  // Nothing was exported for a build, so no cargo ran.
  EXPECT_FALSE(fs::exists(home_->home() / "exports" / "s"));
}

// The script is kept, not in the way: an export beside it, into its own folder, or over a link to it
// (the link is replaced, not written through) writes the package and leaves the script as it was.
TEST_F(CliExport, ExportsBesideTheScriptKeepIt) {
  const struct {
    std::string label;
    std::function<void()> plant;
    std::string dir;
  } cases[] = {
      {"own-folder", [] {}, "."},
      {"sibling-folder", [] {}, "../cb-keep-sibling"},
      {"over-a-link",
       [] {
         fs::create_directories("pkg/src");
         fs::create_symlink("../../s.rs", "pkg/src/main.rs");
       },
       "pkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = case_folder("beside-" + c.label, "s.rs", c.plant);
    const auto outcome = run_cli_child(home_->home(), {"export", "s.rs", c.dir}, folder);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.dir + "\n");
    EXPECT_EQ(read_file(folder / "s.rs"), kKeptScript);
    EXPECT_FALSE(fs::is_symlink(folder / c.dir / "src" / "main.rs"));
    EXPECT_NE(read_file(folder / c.dir / "src" / "main.rs").find("keep me"), std::string::npos);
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
