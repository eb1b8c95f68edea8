// A crate set built by the real cargo: the dependencies and one script bin compile, and preparing the
// set and writing the bin again leaves cargo nothing to do.
#include "core/crate_sets/crate_sets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "core/engine/script_setup.h"
#include "tests/core/crate_sets/cargo_command.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

// Runs the real cargo twice over one prepared crate set and one target directory, and reads
// cargo's JSON lines to learn what was compiled and what was reused. The first build must compile
// the script's bin, whose executable is then started and its output checked. A second Engine over
// the same home then prepares the set and writes the bin again. Both builds must share the set
// folder and the target directory, because the last check rests on cargo finding its earlier work
// there.
struct Artifact {
  std::string target;
  bool fresh = false;
  std::optional<std::string> executable;
};

std::vector<Artifact> artifacts(const std::string& json_lines) {
  std::vector<Artifact> out;
  std::istringstream lines(json_lines);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON comes back as a discarded value. It has to be
    // tested first, since value() throws on anything but an object.
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || message.value("reason", "") != "compiler-artifact") continue;
    Artifact a{message["target"]["name"].get<std::string>(), message.value("fresh", false), std::nullopt};
    // cargo writes null here for a library, so only a target that can be started gets a path.
    if (message["executable"].is_string()) a.executable = message["executable"].get<std::string>();
    out.push_back(std::move(a));
  }
  return out;
}

TEST(CrateSetBuild, BuildsAScriptBinAndRebuildsNothingWhenPreparedAgain) {
  test::TempDir home;
  Engine engine(home.path(), Settings{});
  const std::string main_rs =
      "use zephrin_dump::prelude::*;\n"
      "#[derive(serde::Serialize)]\n"
      "struct Point { x: i32 }\n"
      "fn main() { let p = Point { x: 7 }; let _ = &p; println!(\"point {}\", p.x); }\n";

  // The lambda returns a value, so it uses EXPECT: the ASSERT macros return without one and would
  // not compile here.
  auto step = [&] {
    auto set = prepare_crate_set(engine, engine.settings_snapshot(), engine.script_folder("demo"), ScriptHeader{});
    EXPECT_TRUE(set) << set.error().text();
    auto bin = write_script_bin(engine, "demo", *set, main_rs);
    EXPECT_TRUE(bin) << bin.error().text();
    return std::pair{*set, *bin};
  };
  const auto [set, bin] = step();
  ASSERT_EQ(bin, "s_demo");
  const std::string build = "build --offline --message-format=json --bin " + bin;

  auto first = test::run_cargo(set.folder, build, home / "target");
  ASSERT_EQ(first.status, 0) << first.errors;
  auto built = artifacts(first.output);
  auto own = std::find_if(built.begin(), built.end(), [&](const Artifact& a) { return a.target == bin; });
  ASSERT_NE(own, built.end()) << first.output;
  // The target directory lies in a new temporary folder, so the bin cannot be fresh yet. This
  // shows that the flag tells the two runs apart.
  EXPECT_FALSE(own->fresh);
  ASSERT_TRUE(own->executable);
  EXPECT_TRUE(fs::path(*own->executable).string().starts_with((home / "target").string()));
  EXPECT_TRUE(std::any_of(built.begin(), built.end(), [](const Artifact& a) { return a.target == "serde"; }));
  EXPECT_TRUE(std::any_of(built.begin(), built.end(), [](const Artifact& a) { return a.target == "zephrin_dump"; }));

  test::CargoResult ran;
  {
    FILE* p = ::popen(test::shell_quoted(*own->executable).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) ran.output.append(buf, n);
    ran.status = ::pclose(p);
  }
  EXPECT_EQ(ran.output, "point 7\n");

  // A new engine is a new process: it prepares the same set and writes the same bin again.
  Engine again(home.path(), Settings{});
  auto set2 = prepare_crate_set(again, again.settings_snapshot(), again.script_folder("demo"), ScriptHeader{});
  ASSERT_TRUE(set2);
  ASSERT_EQ(set2->name, set.name);
  // cargo compares modification times, so a rewrite that only touched the source would show up
  // below as a new compilation.
  ASSERT_TRUE(write_script_bin(again, "demo", *set2, main_rs));

  auto second = test::run_cargo(set.folder, build, home / "target");
  ASSERT_EQ(second.status, 0) << second.errors;
  auto rebuilt = artifacts(second.output);
  // Without this, a run that listed no artifacts would pass the loop unchecked.
  ASSERT_FALSE(rebuilt.empty()) << second.output;
  for (const auto& a : rebuilt) EXPECT_TRUE(a.fresh) << a.target << " was compiled again";
}

}  // namespace
}  // namespace zephrin::core
