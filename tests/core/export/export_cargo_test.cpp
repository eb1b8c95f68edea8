// An exported package and the release build, with the real cargo against Debian's packaged crates.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "core/export/export.h"
#include "tests/core/crate_sets/cargo_command.h"
#include "tests/support/file_text.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;
namespace fs = std::filesystem;
using BuildResult = Result<fs::path>;
using test::output_of;

/// One home for every case: the release builds of all cases then share their compiled crates.
class ExportCargo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rust_ = new test::RustTestHome(); }
  static void TearDownTestSuite() {
    delete rust_;
    rust_ = nullptr;
  }
  static test::RustTestHome* rust_;
};
test::RustTestHome* ExportCargo::rust_ = nullptr;

TEST_F(ExportCargo, ExportedPackageRunsWithPlainCargo) {
  // The dump helper is used as a script gets it: through the prelude the wrapper imports.
  const std::string script =
      "//! ```cargo\n"
      "//! [dependencies]\n"
      "//! serde_json = \"1\"\n"
      "//! ```\n"
      "#[derive(Serialize)]\n"
      "struct Point { x: i32, y: i32 }\n"
      "let p = Point { x: 3, y: 4 };\n"
      "dump!(p, \"the point\");\n"
      "println!(\"json {}\", serde_json::to_string(&p)?);\n";
  const auto engine = rust_->make_engine();
  const fs::path home = engine->home();
  const Settings settings = engine->settings_snapshot();
  const fs::path folder = rust_->temp().path() / "packages" / "export-plain-run";
  // The name goes into a comment, where rustc refuses a direction control such as U+202E.
  auto exported = export_script_project(home, settings, "export-plain-run\u202e", script, folder);
  ASSERT_TRUE(exported) << exported.error().text();

  // cargo alone, in the package folder; the shared target folder only saves compiling the crates.
  auto ran = test::run_cargo(folder, "run --quiet", test::shared_test_target());
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_NE(ran.output.find("the point"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("json {\"x\":3,\"y\":4}\n"), std::string::npos) << ran.output;
  EXPECT_EQ(ran.output.find('\x1e'), std::string::npos) << "framed output outside Zephrin";
}

// A program saved with a byte-order mark and opening with a crate-level attribute: the exported
// main.rs carries the attribute first, after the comment line, and no mark.
TEST_F(ExportCargo, ExportedProgramKeepsItsCrateAttributeFirst) {
  const std::string script =
      "\xEF\xBB\xBF#![allow(dead_code)]\nfn unused() {}\nfn main() {\n    println!(\"attribute first\");\n}\n";
  const auto engine = rust_->make_engine();
  const fs::path folder = rust_->temp().path() / "packages" / "export-attribute";
  auto exported =
      export_script_project(engine->home(), engine->settings_snapshot(), "export-attribute", script, folder);
  ASSERT_TRUE(exported) << exported.error().text();
  const std::string main_rs = test::read_file(folder / "src" / "main.rs");
  const std::string second_line = main_rs.substr(main_rs.find('\n') + 1);
  EXPECT_TRUE(second_line.starts_with("#![allow(dead_code)] use zephrin_dump::prelude::*;\n\nfn unused")) << main_rs;
  EXPECT_EQ(main_rs.find("\xEF\xBB\xBF"), std::string::npos);

  auto ran = test::run_cargo(folder, "run --quiet", test::shared_test_target());
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(ran.output, "attribute first\n");
}

TEST_F(ExportCargo, ReleaseBuildsOfOneNameEachDeliverTheirOwnProgram) {
  const auto engine = rust_->make_engine();
  const fs::path home = engine->home();
  const Settings settings = engine->settings_snapshot();
  const fs::path out = rust_->temp().path() / "programs";
  const fs::path first = out / "not" / "yet" / "there" / "alpha";
  const fs::path second = out / "beta";
  async::Runtime runtime(2);
  auto [a, b] = runtime.block_on([&]() -> async::awaitable<std::tuple<BuildResult, BuildResult>> {
    using namespace asio::experimental::awaitable_operators;
    auto alpha = build_script_exe(home, settings, "exe-twin", "println!(\"from alpha\");\n", first, {});
    auto beta = build_script_exe(home, settings, "exe twin", "println!(\"from beta\");\n", second, {});
    co_return co_await (std::move(alpha) && std::move(beta));
  }());
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*a, first);
  EXPECT_EQ(*b, second);
  EXPECT_EQ(output_of(first), "from alpha\n");
  EXPECT_EQ(output_of(second), "from beta\n");
}

// cargo refuses a binary target named after one of its own build folders: such a script's package
// takes another name, while the program lands where it was asked to.
TEST_F(ExportCargo, ScriptsNamedLikeCargosBuildFoldersBuild) {
  const auto engine = rust_->make_engine();
  const fs::path home = engine->home();
  const Settings settings = engine->settings_snapshot();
  const fs::path out = rust_->temp().path() / "reserved";
  async::Runtime runtime(1);
  for (const std::string stem : {"build", "deps", "examples", "incremental"}) {
    SCOPED_TRACE(stem);
    const fs::path destination = out / stem;
    auto built = runtime.block_on(build_script_exe(home, settings, "/scripts/" + stem + ".rs",
                                                   "println!(\"from " + stem + "\");\n", destination, {}));
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(*built, destination);
    EXPECT_EQ(output_of(destination), "from " + stem + "\n");
    EXPECT_TRUE(fs::exists(home / "exports" / (stem + "-script") / "Cargo.toml"));
  }
}

TEST_F(ExportCargo, FailedReleaseBuildReturnsCargosErrors) {
  const auto engine = rust_->make_engine();
  const fs::path home = engine->home();
  const Settings settings = engine->settings_snapshot();
  const fs::path destination = rust_->temp().path() / "broken-program";
  async::Runtime runtime(1);
  auto built =
      runtime.block_on(build_script_exe(home, settings, "exe-broken", "let n: u32 = \"text\";\n", destination, {}));
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().text().find("error[E0308]"), std::string::npos) << built.error().text();
  EXPECT_NE(built.error().text().find("src/main.rs"), std::string::npos) << built.error().text();
  EXPECT_EQ(built.error().text().find("\x1b["), std::string::npos) << "colours were asked to be off";
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(fs::exists(rust_->home() / "exports" / "exe-broken" / "Cargo.toml"));
}

}  // namespace
}  // namespace zephrin::core
