// zephrin_cli run and test end to end: the built program as a child, over a temporary home whose
// cargo target is the build tree's shared one, with the real toolchain.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/script_file.h"
#include "core/engine/history.h"
#include "core/json/json.h"
#include "core/platform/command.h"
#include "core/text/rust_escape.h"
#include "tests/cli/cli_child.h"
#include "tests/core/platform/process_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::cli {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

/// One zephrin_cli process over `home`, in `folder`.
std::unique_ptr<test::ChildProcess> start_cli(const fs::path& home, const fs::path& folder,
                                              std::vector<std::string> args,
                                              std::vector<std::pair<std::string, std::string>> env = {}) {
  core::platform::Command command = test::cli_command(home, std::move(args), folder);
  command.stdin_mode = core::platform::Stdio::Null;
  for (auto& [name, value] : env) command.set_env(std::move(name), std::move(value));
  return std::make_unique<test::ChildProcess>(std::move(command));
}

/// Whether a process is gone (or only a zombie waiting for its reaper).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

/// Killing is asynchronous: allow the kernel a moment, but not forever.
bool ends_soon(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

/// A script that starts a `sleep` it never waits for, prints "pids {its own} {the sleeper's} ." and
/// then runs `rest`.
std::string script_leaving_a_sleeper(const std::string& rest) {
  return "let sleeper = std::process::Command::new(\"sleep\").arg(\"1000\").spawn()?;\n"
         "println!(\"pids {} {} .\", std::process::id(), sleeper.id());\n" +
         rest;
}

/// A cargo home in `dir` whose cargo is the shell script `body`, with the tests' crate sources.
fs::path fake_cargo_home(const fs::path& dir, const std::string& body) {
  const fs::path cargo_home = dir / "cargo-home";
  fs::create_directories(cargo_home / "bin");
  fs::copy_file(fs::path(ZEPHRIN_TEST_CARGO_HOME) / "config.toml", cargo_home / "config.toml",
                fs::copy_options::overwrite_existing);
  test::write_file(cargo_home / "bin" / "cargo", "#!/bin/sh\n" + body);
  fs::permissions(cargo_home / "bin" / "cargo", fs::perms::owner_all);
  return cargo_home;
}

/// The outcome of a program that must end by itself; one that does not is killed and fails the test.
test::ChildOutcome finish_soon(test::ChildProcess& cli) {
  if (!ends_soon(cli.pid())) {
    ADD_FAILURE() << "zephrin_cli did not end by itself";
    ::kill(cli.pid(), SIGKILL);
  }
  return cli.finish();
}

std::vector<pid_t> pids_after(const std::string& out, const std::string& marker) {
  std::vector<pid_t> pids;
  auto at = out.find(marker);
  if (at == std::string::npos) return pids;
  std::istringstream in(out.substr(at + marker.size()));
  long a = 0, b = 0;
  if (in >> a >> b) pids = {static_cast<pid_t>(a), static_cast<pid_t>(b)};
  return pids;
}

/// The standard-output text of a run's JSON object, in order.
std::string stdout_text(const Json& result) {
  std::string text;
  for (const auto& item : result["output"])
    if (item["kind"] == "text" && item["stream"] == "stdout") text += item["text"].get<std::string>();
  return text;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

class CliRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { home_ = new test::RustTestHome(); }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  /// A folder of this test's own scripts, so bin names never meet another test's.
  fs::path folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = home_->temp().path() / info->name();
    fs::create_directories(dir);
    return dir;
  }
  static const fs::path& home() { return home_->home(); }

  test::ChildOutcome run(const fs::path& dir, std::vector<std::string> args) {
    return start_cli(home(), dir, std::move(args))->finish();
  }

  static test::RustTestHome* home_;
};

test::RustTestHome* CliRun::home_ = nullptr;

// Text mode: console text and records stream to stdout, stderr is stripped of colour, the summary
// ends stderr, the exit code is the script's, the history copy is complete, and a process the
// script left behind does not outlive the run.
TEST_F(CliRun, StreamsTextAndRecordsAndEndsWithTheScriptsCode) {
  const fs::path dir = folder();
  const std::string script =
      "let sleeper = std::process::Command::new(\"sleep\").arg(\"1000\").spawn()?;\n"
      "println!(\"pids {} {}\", std::process::id(), sleeper.id());\n"
      "eprintln!(\"\\x1b[31mwarned\\x1b[0m\");\n"
      "42.dump_titled(\"answer\");\n"
      "let v = vec![1, 2];\n"
      "dump!(v);\n"
      "println!(\"cwd={}\", std::env::current_dir()?.display());\n"
      "println!(\"args={:?}\", std::env::args().skip(1).collect::<Vec<_>>());\n"
      "std::process::exit(3);\n";
  test::write_file(dir / "sub" / "stream.rs", script);

  const test::ChildOutcome ran = run(dir, {"run", "sub/stream.rs", "--", "a", "-b", "--", "--c"});
  EXPECT_EQ(ran.code, 3) << ran.err;
  const auto pids = pids_after(ran.out, "pids ");
  ASSERT_EQ(pids.size(), 2u) << ran.out;
  const std::string expected_tail =
      "── answer i32 ──\n42\n── Vec<i32> ──\n[\n  1,\n  2\n]\ncwd=" + fs::canonical(dir / "sub").string() +
      "\nargs=[\"a\", \"-b\", \"--\", \"--c\"]\n";
  ASSERT_GE(ran.out.size(), expected_tail.size());
  EXPECT_EQ(ran.out.substr(ran.out.size() - expected_tail.size()), expected_tail) << ran.out;
  EXPECT_NE(ran.err.find("warned\n"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << ran.err;
  const std::string summary = last_line(ran.err);
  EXPECT_NE(summary.find("exit 3"), std::string::npos) << summary;
  EXPECT_NE(summary.find("uilt in "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" · ran in "), std::string::npos) << summary;

  for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "process " << pid << " outlived the run";

  // The history copy was written before the process ended, whole, with no temporary file left.
  std::vector<fs::path> copies;
  for (const auto& entry : fs::recursive_directory_iterator(home() / "history")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".tmp")) << entry.path();
    if (entry.is_regular_file() && test::read_file(entry.path()) == script) copies.push_back(entry.path());
  }
  EXPECT_EQ(copies.size(), 1u);
}

// A dump of a map of many entries is shown whole, and what the script prints after it too, however
// long the record took to read.
TEST_F(CliRun, ALargeMapIsShownWholeWithTheOutputAfterIt) {
  const fs::path dir = folder();
  test::write_file(dir / "map.rs",
                   "let m: std::collections::BTreeMap<String, u32> =\n"
                   "    (0..100_000u32).map(|i| (format!(\"k{i:06}\"), i)).collect();\n"
                   "m.dump();\n"
                   "println!(\"after\");\n");
  const test::ChildOutcome ran = run(dir, {"run", "map.rs"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("── BTreeMap<String, u32> ──\n{\n  \"k000000\": 0,\n  \"k000001\": 1,\n"))
      << ran.out.substr(0, 200);
  EXPECT_TRUE(ran.out.ends_with("  \"k099999\": 99999\n}\nafter\n")) << ran.out.size() << " bytes of output";
  EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 100'004);
}

// Valid scripts whose first lines the bin source must not break: a crate-level attribute ahead of a
// program, an item whose end lies on the line before the first statement's, a byte-order mark.
TEST_F(CliRun, ScriptsWithAttributesSplitItemsOrAByteOrderMarkRun) {
  const fs::path dir = folder();
  const std::pair<const char*, std::string> scripts[] = {
      {"attribute.rs", "#![allow(dead_code)]\nfn unused() {}\nfn main() {\n    println!(\"ran attribute\");\n}\n"},
      {"split.rs", "fn a() -> i32 {\n    1\n} fn b() {} let x = a();\nb();\nprintln!(\"ran split {x}\");\n"},
      {"bom.rs", "\xEF\xBB\xBFlet x = 2;\nprintln!(\"ran bom {x}\");\n"},
  };
  for (const auto& [name, script] : scripts) {
    SCOPED_TRACE(name);
    test::write_file(dir / name, script);
    const test::ChildOutcome ran = run(dir, {"run", name});
    EXPECT_EQ(ran.code, 0) << ran.err;
    const std::string said = std::string("ran ") + std::string(name).substr(0, std::string(name).size() - 3);
    EXPECT_NE(ran.out.find(said), std::string::npos) << ran.out << ran.err;
  }
}

// A run builds what a check builds: a statements script's leading inner attributes are the
// crate's, and a module without its file is named at the script's own line.
TEST_F(CliRun, CrateAttributesAndMissingModulesAtTheScriptsLines) {
  const fs::path dir = folder();
  struct Case {
    const char* name;
    std::string script;
    int code;
    std::string said;  // in standard output, or in standard error for a script that does not build
  };
  const Case cases[] = {
      {"feature.rs", "#![feature(never_type)]\nprintln!(\"ran\");\n", 1,
       "error[E0554]: `#![feature]` may not be used on the stable release channel\n --> feature.rs:1:1\n"},
      {"lint.rs", "#![allow(while_true)]\nwhile true { break; }\nprintln!(\"ran lint\");\n", 0, "ran lint"},
      {"module.rs", "mod absent_module;\nprintln!(\"ran\");\n", 1,
       "error[E0583]: file not found for module `absent_module`\n --> module.rs:1:1\n  |\n1 | mod absent_module;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / c.name, c.script);
    const test::ChildOutcome ran = run(dir, {"run", c.name});
    EXPECT_EQ(ran.code, c.code) << ran.err;
    EXPECT_NE((c.code == 0 ? ran.out : ran.err).find(c.said), std::string::npos) << ran.out << ran.err;
    EXPECT_EQ(ran.err.find("warning"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("#[path"), std::string::npos) << ran.err;
  }
}

// Module files are found where rustc finds them for a crate root in the script's place: a file
// with a folder of its submodules, a `mod.rs` folder whose files have submodules of their own, the
// script's own path attribute; in statements and in a program. An error in a submodule's file is
// shown at that file's own line.
TEST_F(CliRun, ModuleLayoutsBuildAsBesideACrateRoot) {
  const fs::path dir = folder();
  const std::pair<const char*, const char*> files[] = {
      {"sub.rs", "pub mod inner;\npub fn f() -> i32 { inner::g() }\n"},
      {"sub/inner.rs", "pub fn g() -> i32 { 1 }\n"},
      {"tools/mod.rs", "pub mod x;\npub fn t() -> i32 { x::v() }\n"},
      {"tools/x.rs", "pub mod deep;\npub fn v() -> i32 { deep::w() }\n"},
      {"tools/x/deep.rs", "pub fn w() -> i32 { 2 }\n"},
      {"other.rs", "pub fn o() -> i32 { 3 }\n"},
      {"statements.rs",
       "mod sub;\nmod tools;\n#[path = \"other.rs\"] mod my;\n"
       "println!(\"statements {} {} {}\", sub::f(), tools::t(), my::o());\n"},
      {"program.rs",
       "mod sub;\nmod tools;\n#[path = \"other.rs\"] mod my;\n"
       "fn main() {\n    println!(\"program {}\", sub::f() + tools::t() + my::o());\n}\n"},
      {"broken/script.rs", "mod sub;\nprintln!(\"{}\", sub::f());\n"},
      {"broken/sub.rs", "pub mod inner;\npub fn f() -> i32 { inner::g() }\n"},
      {"broken/sub/inner.rs", "\npub fn g() -> i32 {\n    let x: i32 = \"no\";\n    x\n}\n"},
  };
  for (const auto& [name, text] : files) test::write_file(dir / name, text);

  for (const auto& [script, said] :
       {std::pair{"statements.rs", "statements 1 2 3\n"}, std::pair{"program.rs", "program 6\n"}}) {
    SCOPED_TRACE(script);
    const test::ChildOutcome ran = run(dir, {"run", script});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, said) << ran.err;
    EXPECT_EQ(ran.err.find("warning"), std::string::npos) << ran.err;
  }

  const test::ChildOutcome broken = run(dir, {"run", "broken/script.rs"});
  EXPECT_EQ(broken.code, 1) << broken.err;
  const std::string inner = (fs::canonical(dir / "broken") / "sub" / "inner.rs").string();
  EXPECT_NE(broken.err.find("error[E0308]: mismatched types\n --> " + inner + ":3:18\n"), std::string::npos)
      << broken.err;
  EXPECT_NE(broken.err.find("3 |     let x: i32 = \"no\";"), std::string::npos) << broken.err;
  EXPECT_EQ(broken.err.find("__zephrin"), std::string::npos) << broken.err;
}

// Backtrace frames name the bin source by its whole path under the home folder; a blank in that
// path must not leave part of it in front of the script's name.
TEST_F(CliRun, BacktraceFramesNameTheScriptUnderAHomeWithABlank) {
  const fs::path dir = folder();
  const fs::path spaced_home = dir / "sp ace" / "zh";
  fs::create_directories(spaced_home);
  fs::create_directory_symlink(test::shared_test_target(), spaced_home / "target");
  test::write_file(dir / "multi.rs", "fn f() {\n    None::<u8>.unwrap();\n}\nf();\n");

  const test::ChildOutcome ran = start_cli(spaced_home, dir, {"run", "multi.rs"}, {{"RUST_BACKTRACE", "1"}})->finish();
  EXPECT_EQ(ran.code, 101) << ran.err;
  EXPECT_NE(ran.err.find("at multi.rs:2:16"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("sp ace"), std::string::npos) << ran.err;
}

// JSON mode: one object on stdout with its keys in order and null for what is absent, nothing on
// stderr; a panic is located in the script.
TEST_F(CliRun, JsonObjectHasEveryKeyInOrder) {
  const fs::path dir = folder();
  test::write_file(dir / "json.rs",
                   "println!(\"out\");\n"
                   "eprintln!(\"err\");\n"
                   "dump!(1.5);\n"
                   "panic!(\"boom\");\n");
  const test::ChildOutcome ran = run(dir, {"run", "--json", "json.rs"});
  EXPECT_EQ(ran.code, 101);
  EXPECT_EQ(ran.err, "");
  ASSERT_TRUE(ran.out.starts_with("{\n  \"status\": \"failed\",\n")) << ran.out;
  ASSERT_TRUE(ran.out.ends_with("}\n"));
  const Json result = Json::parse(ran.out, nullptr, false);
  ASSERT_FALSE(result.is_discarded()) << ran.out;

  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"status", "exit_code", "mode", "timings", "peak_memory_bytes", "panic",
                                      "diagnostics", "output", "leftover_processes", "tests"}));
  EXPECT_EQ(result["exit_code"], 101);
  EXPECT_EQ(result["mode"], "statements");
  EXPECT_EQ(keys_of(result["timings"]),
            (std::vector<std::string>{"prepare_crates_ms", "build_ms", "run_ms", "first_output_ms", "total_ms"}));
  EXPECT_TRUE(result["timings"]["build_ms"].is_number_float());
  EXPECT_TRUE(result["timings"]["total_ms"].is_number_float());
  EXPECT_EQ(keys_of(result["panic"]), (std::vector<std::string>{"line", "col", "message"}));
  EXPECT_EQ(result["panic"]["line"], 4);
  EXPECT_EQ(result["panic"]["message"], "boom");
  EXPECT_TRUE(result["diagnostics"].is_array());
  EXPECT_TRUE(result["tests"].is_null());
  EXPECT_TRUE(result["leftover_processes"].is_number_unsigned());

  bool out_text = false, err_text = false, record = false;
  for (const auto& item : result["output"]) {
    if (item["kind"] == "text") {
      EXPECT_EQ(keys_of(item), (std::vector<std::string>{"kind", "stream", "text"}));
      if (item["stream"] == "stdout" && item["text"] == "out\n") out_text = true;
      if (item["stream"] == "stderr" && item["text"].get<std::string>().starts_with("err\n")) err_text = true;
    } else if (item["kind"] == "record") {
      EXPECT_EQ(keys_of(item), (std::vector<std::string>{"kind", "record"}));
      record = item["record"]["kind"] == "dump" && item["record"]["value"] == 1.5;
    }
  }
  EXPECT_TRUE(out_text && err_text && record) << ran.out;
}

// Processes a script leaves behind end with the run, in its group or out of it (setsid), and the
// JSON object's count of leftovers agrees with /proc: they are gone when the run reports its end,
// whether the script ends by itself or by its time limit, in a cgroup of the job's own and where
// none can be made (then the holder alone ends them, when asked).
TEST_F(CliRun, ProcessesLeftBehindEndWithTheRunAndAreNotLeftOver) {
  const fs::path dir = folder();
  const std::string leave =
      "let in_group = std::process::Command::new(\"sleep\").arg(\"1000\").spawn()?;\n"
      "let own_session = std::process::Command::new(\"setsid\").args([\"sleep\", \"1000\"]).spawn()?;\n"
      "std::thread::sleep(std::time::Duration::from_millis(100));\n"
      "println!(\"pids {} {}\", in_group.id(), own_session.id());\n";
  test::write_file(dir / "leaves.rs", leave);
  test::write_file(dir / "stays.rs", leave + "loop { std::thread::sleep(std::time::Duration::from_millis(20)); }\n");
  struct Case {
    const char* script;
    const char* limit;
    int code;
    const char* status;
  };
  for (const bool cgroup : {true, false}) {
    for (const Case& c : {Case{"leaves.rs", "600", 0, "success"}, Case{"stays.rs", "1", 124, "timed_out"}}) {
      SCOPED_TRACE(std::string(c.script) + (cgroup ? ", in a cgroup where one can be made" : ", without a cgroup"));
      std::vector<std::string> args = {test::cli_program().string(), "run", "--json", c.script, "--timeout", c.limit};
      if (!cgroup) args = test::without_cgroups(std::move(args));
      core::platform::Command command = test::cli_command(home(), {args.begin() + 1, args.end()}, dir);
      command.program = args.front();
      command.stdin_mode = core::platform::Stdio::Null;
      const test::ChildOutcome ran = test::ChildProcess(std::move(command)).finish();
      if (!cgroup && ran.code != c.code && ran.err.find("unshare") != std::string::npos) {
        std::cerr << "no mount namespace of our own here: " << ran.err;
        continue;
      }
      EXPECT_EQ(ran.code, c.code) << ran.err;
      const Json result = Json::parse(ran.out, nullptr, false);
      ASSERT_FALSE(result.is_discarded()) << ran.out;
      EXPECT_EQ(result["status"], c.status);
      EXPECT_EQ(result["leftover_processes"], 0);
      const auto pids = pids_after(stdout_text(result), "pids ");
      ASSERT_EQ(pids.size(), 2u) << ran.out;
      for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "process " << pid << " outlived the run";
    }
  }
}

// test: the harness's lines stream, the counts line reaches stderr, a failing test fails the run;
// with --json the counts and cases are in the object.
TEST_F(CliRun, TestCountsAndCases) {
  const fs::path dir = folder();
  test::write_file(dir / "tests.rs",
                   "fn add(a: i32, b: i32) -> i32 { a + b }\n"
                   "#[test]\nfn adds() { assert_eq!(add(1, 2), 3); }\n"
                   "#[test]\nfn fails() { assert_eq!(add(1, 1), 3); }\n"
                   "#[test]\n#[ignore]\nfn skipped() {}\n"
                   "fn main() {}\n");
  const test::ChildOutcome text = run(dir, {"test", "tests.rs"});
  EXPECT_EQ(text.code, 101) << text.err;
  EXPECT_NE(text.err.find("1 passed, 1 failed, 1 ignored\n"), std::string::npos) << text.err;
  EXPECT_NE(text.out.find("test adds ... ok"), std::string::npos) << text.out;

  const test::ChildOutcome json = run(dir, {"test", "--json", "tests.rs"});
  EXPECT_EQ(json.code, 101);
  EXPECT_EQ(json.err, "");
  const Json result = Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << json.out;
  EXPECT_EQ(keys_of(result["tests"]), (std::vector<std::string>{"passed", "failed", "ignored", "cases"}));
  EXPECT_EQ(result["tests"]["passed"], 1);
  EXPECT_EQ(result["tests"]["failed"], 1);
  EXPECT_EQ(result["tests"]["ignored"], 1);
  std::map<std::string, std::string> cases;
  for (const auto& c : result["tests"]["cases"]) {
    EXPECT_EQ(keys_of(c), (std::vector<std::string>{"name", "result"}));
    cases[c["name"].get<std::string>()] = c["result"].get<std::string>();
  }
  EXPECT_EQ(cases["adds"], "ok");
  EXPECT_EQ(cases["fails"], "FAILED");
  EXPECT_TRUE(cases["skipped"].starts_with("ignored")) << cases["skipped"];
}

// Only the harness's own result lines count: not those a failing test printed itself, which the
// harness shows after the results; a test that should panic goes by its own name.
TEST_F(CliRun, TestResultsAreTheHarnesssOwnUnderTheTestsNames) {
  const fs::path dir = folder();
  test::write_file(
      dir / "ghosts.rs",
      "#[test]\nfn lies() { println!(\"test ghost ... ok\"); println!(\"test lies ... ok\"); panic!(\"no\"); }\n"
      "#[test]\n#[should_panic(expected = \"boom\")]\nfn expects_a_panic() { panic!(\"boom\"); }\n"
      "#[test]\n#[should_panic]\n#[ignore]\nfn skipped_panic() {}\n"
      "fn main() {}\n");
  const test::ChildOutcome text = run(dir, {"test", "ghosts.rs"});
  EXPECT_EQ(text.code, 101) << text.err;
  EXPECT_NE(text.out.find("test ghost ... ok"), std::string::npos) << text.out;  // shown, not counted
  EXPECT_NE(text.err.find("1 passed, 1 failed, 1 ignored\n"), std::string::npos) << text.err;

  const test::ChildOutcome json = run(dir, {"test", "--json", "ghosts.rs"});
  EXPECT_EQ(json.code, 101);
  const Json result = Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << json.out;
  EXPECT_EQ(result["tests"]["passed"], 1);
  EXPECT_EQ(result["tests"]["failed"], 1);
  EXPECT_EQ(result["tests"]["ignored"], 1);
  std::map<std::string, std::string> cases;
  for (const auto& c : result["tests"]["cases"]) cases[c["name"].get<std::string>()] = c["result"].get<std::string>();
  EXPECT_EQ(cases, (std::map<std::string, std::string>{
                       {"expects_a_panic", "ok"}, {"lies", "FAILED"}, {"skipped_panic", "ignored"}}));
}

// What a test writes past the capture to the real standard output, and what its child prints
// there, is shown but never counted: the counts and names are the tests' own, in text and JSON.
TEST_F(CliRun, OutputPastTheCaptureIsNoTestResult) {
  const fs::path dir = folder();
  const std::string others = "#[test]\nfn passes() {}\n#[test]\nfn fails() { assert_eq!(1, 2); }\nfn main() {}\n";
  struct Case {
    const char* file;
    std::string script;
    const char* shown;
    const char* own_test;
  };
  const Case cases[] = {
      {"bypasses.rs",
       "#[test]\nfn bypasses() {\n    use std::io::Write;\n"
       "    std::io::stdout().write_all(b\"failures:\\n\").unwrap();\n}\n" +
           others,
       "failures:\n", "bypasses"},
      {"ghost.rs",
       "#[test]\nfn echoes() {\n"
       "    std::process::Command::new(\"echo\").arg(\"test ghost ... ok\").status().unwrap();\n}\n" +
           others,
       "test ghost ... ok\n", "echoes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::write_file(dir / c.file, c.script);
    const test::ChildOutcome text = run(dir, {"test", c.file});
    EXPECT_EQ(text.code, 101) << text.err;
    EXPECT_NE(text.out.find(c.shown), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("2 passed, 1 failed, 0 ignored\n"), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("warning"), std::string::npos) << text.err;

    const test::ChildOutcome json = run(dir, {"test", "--json", c.file});
    EXPECT_EQ(json.code, 101);
    EXPECT_EQ(json.err, "");
    const Json result = Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << json.out;
    EXPECT_EQ(result["tests"]["passed"], 2) << json.out;
    EXPECT_EQ(result["tests"]["failed"], 1);
    EXPECT_EQ(result["tests"]["ignored"], 0);
    std::map<std::string, std::string> named;
    for (const auto& one : result["tests"]["cases"])
      named[one["name"].get<std::string>()] = one["result"].get<std::string>();
    EXPECT_EQ(named, (std::map<std::string, std::string>{{c.own_test, "ok"}, {"passes", "ok"}, {"fails", "FAILED"}}));
    EXPECT_EQ(result["diagnostics"], Json::array()) << json.out;
    std::string output;
    for (const auto& item : result["output"]) output += item.value("text", "");
    EXPECT_NE(output.find(c.shown), std::string::npos) << output;
    EXPECT_EQ(output.find("--logfile"), std::string::npos) << output;
  }
}

// A panic message of any length is kept in the report to its start, cut between characters and
// marked: one longer than a read of the script's output, and one longer than the pieces in which
// an endless line is handed on.
TEST_F(CliRun, ALongPanicMessageKeepsItsStartWithAMark) {
  const fs::path dir = folder();
  const std::string euro = "\xE2\x82\xAC";
  std::string kept;
  while (kept.size() + euro.size() <= 16 * 1024) kept += euro;
  for (const int count : {7000, 100000}) {
    SCOPED_TRACE(count);
    const std::string name = "long_panic_" + std::to_string(count) + ".rs";
    test::write_file(dir / name,
                     "let n = " + std::to_string(count) + ";\npanic!(\"{}\", \"" + euro + "\".repeat(n));\n");
    const test::ChildOutcome ran = run(dir, {"run", "--json", name});
    EXPECT_EQ(ran.code, 101) << ran.err;
    const Json result = Json::parse(ran.out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << ran.out.substr(0, 2000);
    ASSERT_TRUE(result["panic"].is_object()) << ran.out.substr(0, 2000);
    EXPECT_EQ(result["panic"]["line"], 2);
    EXPECT_TRUE(result["panic"]["message"] == kept + "...") << result["panic"]["message"].get<std::string>().size();
  }
}

TEST_F(CliRun, CompileErrorPrintsDiagnosticsAndExitsWithOne) {
  const fs::path dir = folder();
  test::write_file(dir / "broken.rs", "let x: i32 = \"text\";\nprintln!(\"{x}\");\n");
  const test::ChildOutcome ran = run(dir, {"run", "broken.rs"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("mismatched types"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("broken.rs"), std::string::npos) << ran.err;
  const std::string summary = last_line(ran.err);
  EXPECT_NE(summary.find("id not compile"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("exit"), std::string::npos) << summary;
}

// What is not a script file is refused before anything runs, and at once: a device that never
// ends, a FIFO that nobody writes to, a file far larger than any hand-written script.
TEST_F(CliRun, UnreadableScriptsAreErrors) {
  const fs::path dir = folder();
  test::write_file(dir / "latin1.rs", "let s = \"caf\xe9\";\n");
  ASSERT_EQ(::mkfifo((dir / "fifo.rs").c_str(), 0600), 0);
  test::write_file(dir / "huge.rs", std::string(kMaxScriptBytes + 1, '\n'));
  struct Case {
    std::string path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing.rs", "Error: reading missing.rs\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {"latin1.rs", "Error: reading latin1.rs\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
      {"/dev/zero", "Error: reading /dev/zero\n\nCaused by:\n    not a regular file (a character device)\n"},
      {"fifo.rs", "Error: reading fifo.rs\n\nCaused by:\n    not a regular file (a named pipe)\n"},
      {"huge.rs", "Error: reading huge.rs\n\nCaused by:\n    the script is larger than the limit of 4 MiB\n"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"run", "test", "check"}) {
      SCOPED_TRACE(std::string(command) + " " + c.path);
      const test::ChildOutcome ran = finish_soon(*start_cli(home(), dir, {command, c.path}));
      EXPECT_EQ(ran.code, 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, c.err);
    }
  }
}

// `zephrin_cli run endless.rs | head`: once the reader of our output has gone, the run is cancelled,
// none of its processes is left, and zephrin_cli ends by SIGPIPE as a Unix tool does.
TEST_F(CliRun, ClosedStdoutEndsTheRunAndTheProgramByTheSignal) {
  const fs::path dir = folder();
  test::write_file(dir / "chatty.rs", script_leaving_a_sleeper("loop { println!(\"{}\", \"x\".repeat(100)); }\n"));
  auto cli = start_cli(home(), dir, {"run", "chatty.rs"});
  ASSERT_TRUE(cli->read_until(" .\n"));
  const auto pids = pids_after(cli->out(), "pids ");
  ASSERT_EQ(pids.size(), 2u) << cli->out().substr(0, 200);
  cli->close_stdout();
  const test::ChildOutcome ran = finish_soon(*cli);
  EXPECT_EQ(ran.signal, SIGPIPE) << ran.err;
  EXPECT_EQ(ran.code, 128 + SIGPIPE);
  for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "process " << pid << " outlived our closed output";
}

// The history copy is part of the run: zephrin_cli does not end before it is on disk and pruned,
// however long that takes. Pruning 30000 earlier copies takes longer than the rest of a run whose
// cargo fails at once.
TEST_F(CliRun, WaitsForTheHistoryCopyBeforeEnding) {
  const fs::path dir = folder();
  const fs::path cargo_home = fake_cargo_home(dir, "exit 101\n");
  const std::string script = "println!(\"kept\");\n";
  test::write_file(dir / "kept.rs", script);
  const fs::path history = core::history_folder(home(), cli_script_name(dir / "kept.rs"));
  fs::create_directories(history);
  for (int i = 0; i < 30000; ++i) std::ofstream(history / fmt::format("2000{:08}.rs", i)) << "old";

  const test::ChildOutcome ran =
      start_cli(home(), dir, {"run", "kept.rs"}, {{"CARGO_HOME", cargo_home.string()}})->finish();
  EXPECT_NE(ran.code, 0) << ran.err;
  std::size_t copies = 0;
  std::string newest;
  for (const auto& entry : core::list_history_files(history)) {
    ++copies;
    newest = std::max(newest, entry.stem);
  }
  EXPECT_EQ(copies, core::kHistoryLimit) << "the program ended while the copy was still pruning";
  EXPECT_EQ(test::read_file(history / (newest + ".rs")), script);
}

/// Waits until some process has read `path` and closed it again; false after `deadline`.
bool wait_until_read(int inotify, std::chrono::milliseconds deadline) {
  pollfd ready{.fd = inotify, .events = POLLIN, .revents = 0};
  if (::poll(&ready, 1, static_cast<int>(deadline.count())) != 1) return false;
  alignas(inotify_event) char events[4096];
  return ::read(inotify, events, sizeof events) > 0;
}

// Two consoles run one script file, edited between the two starts: each run executes the program
// built from the text it read, although both share the script's bin source and built program.
TEST_F(CliRun, TwoRunsOfOneEditedFileEachRunTheirOwnText) {
  const fs::path dir = folder();
  const fs::path path = dir / "shared.rs";
  auto text = [](const std::string& word) { return "println!(\"ran " + word + "\");\n"; };
  test::write_file(path, text("warm"));
  ASSERT_EQ(run(dir, {"run", "shared.rs"}).code, 0);  // the crates are built once, outside the race
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string first_word = fmt::format("first{}", round), second_word = fmt::format("second{}", round);
    test::write_file(path, text(first_word));
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, path.c_str(), IN_CLOSE_NOWRITE), 0);
    auto first = start_cli(home(), dir, {"run", "shared.rs"});
    const bool read = wait_until_read(inotify, std::chrono::seconds(30));
    ::close(inotify);
    ASSERT_TRUE(read) << "the first run never read its script";
    test::write_file(path, text(second_word));
    auto second = start_cli(home(), dir, {"run", "shared.rs"});
    const test::ChildOutcome first_ran = first->finish();
    const test::ChildOutcome second_ran = second->finish();
    EXPECT_EQ(first_ran.code, 0) << first_ran.err;
    EXPECT_EQ(second_ran.code, 0) << second_ran.err;
    EXPECT_EQ(first_ran.out, "ran " + first_word + "\n");
    EXPECT_EQ(second_ran.out, "ran " + second_word + "\n");
  }
}

// Started with standard streams closed (`>&-`): what is meant for them never lands in a file the
// program opens later, such as the day's log, and the run still ends with the script's code.
TEST_F(CliRun, ClosedStandardStreamsNeverReachTheLog) {
  const fs::path dir = folder();
  test::write_file(dir / "streams.rs", "println!(\"meant for stdout\");\neprintln!(\"meant for stderr\");\n");
  for (const char* closed : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    core::platform::Command command = test::cli_command(home(), {}, dir);
    command.program = "/bin/sh";
    command.args = {"-c", std::string("exec \"$0\" run streams.rs ") + closed, test::cli_program().string()};
    const test::ChildOutcome ran = test::run_child(std::move(command));
    EXPECT_EQ(ran.code, 0) << ran.err;
    std::string logs;
    for (const auto& entry : fs::directory_iterator(home() / "logs")) logs += test::read_file(entry.path());
    for (const char* stray : {"meant for", "Built in"}) EXPECT_EQ(logs.find(stray), std::string::npos) << stray;
  }
}

/// A FIFO in `dir` whose read end the test holds open and does not read: a console that takes
/// nothing once the pipe's buffer is full, as `| sleep 15` or a terminal not scrolled.
class UnreadPipe {
 public:
  explicit UnreadPipe(const fs::path& dir) : path_(dir / "console.fifo") {
    fs::remove(path_);
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd_, 0);
  }
  ~UnreadPipe() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  UnreadPipe(const UnreadPipe&) = delete;
  UnreadPipe& operator=(const UnreadPipe&) = delete;

  const fs::path& path() const { return path_; }
  /// Whether the pipe holds anything at all. How full a pipe is when a writer must wait depends on the
  /// kernel's packing of writes into its pages, so a writer waiting in the write is what says full.
  bool holds_output() const {
    int held = 0;
    return ::ioctl(fd_, FIONREAD, &held) == 0 && held > 0;
  }
  /// Starts reading everything to the end, as a reader that comes back does; `text` has it after `join`.
  void read_to_end() {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    reader_ = std::thread([this] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text_.append(buffer, static_cast<std::size_t>(n));
        if (text_.size() > (1u << 20)) text_.erase(0, text_.size() - (1u << 19));  // the end is what counts
      }
    });
  }
  std::string join() {
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::thread reader_;
  std::string text_;
};

/// `zephrin_cli run ARGS… REDIRECTIONS` through the shell, in `dir`.
std::unique_ptr<test::ChildProcess> start_cli_redirected(const fs::path& home, const fs::path& dir,
                                                         const std::string& args_and_redirections) {
  core::platform::Command command = test::cli_command(home, {}, dir);
  command.program = "/bin/sh";
  command.args = {"-c", "exec \"$0\" " + args_and_redirections, test::cli_program().string()};
  command.stdin_mode = core::platform::Stdio::Null;
  return std::make_unique<test::ChildProcess>(std::move(command));
}

/// The pid the script wrote into `file`, once it has.
std::optional<pid_t> wait_for_pid_file(const fs::path& file) {
  for (int i = 0; i < 1200; ++i) {  // a build included
    std::error_code ec;
    if (fs::exists(file, ec)) {
      const std::string text = test::read_file(file);
      if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

/// Threads of `pid` that wait in a write to a pipe.
int threads_in_pipe_write(pid_t pid) {
  int count = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    std::getline(wchan, where);
    if (where.find("pipe_write") != std::string::npos) ++count;
  }
  return count;
}

/// Which of its output streams a script fills.
enum class Flood { Stdout, Both };

/// A script that writes its pid to `pid_file` and then fills its standard output, and with `Both`
/// its standard error too, without end.
std::string flooding_script(const fs::path& pid_file, Flood flood) {
  return "std::fs::write(" + core::debug_quote(pid_file.string()) + ", format!(\"{}\\n\", std::process::id()))?;\n" +
         (flood == Flood::Both ? "std::thread::spawn(|| loop { eprintln!(\"{}\", \"e\".repeat(1000)); });\n" : "") +
         "loop { println!(\"{}\", \"o\".repeat(1000)); }\n";
}

/// How many runs have ended in `home`: each records its "run.total" timing as its pipeline ends.
std::size_t runs_ended(const fs::path& home) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home / "logs", ec)) {
    if (!entry.path().filename().string().starts_with("metrics-")) continue;
    std::istringstream lines(test::read_file(entry.path()));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"event\":\"run.total\"") != std::string::npos) ++count;
  }
  return count;
}

/// The seconds of the summary's "ran in {} s", or a negative number without one.
double ran_in_seconds(const std::string& text) {
  const auto at = text.rfind("an in ");
  return at == std::string::npos ? -1.0 : std::stod(text.substr(at + 6));
}

// `run flood.rs --timeout 2 | sleep 15`: a console that takes nothing holds neither the time limit
// nor the run's time. The limit ends the script and the run while the console is still full, and
// once it takes output again the run reports the limit and the script's own time, not the time
// its output waited.
TEST_F(CliRun, ABlockedStdoutStillEndsTheRunAtItsTimeLimit) {
  const fs::path dir = folder();
  const fs::path pid_file = dir / "script.pid";
  test::write_file(dir / "flood.rs", flooding_script(pid_file, Flood::Stdout));
  UnreadPipe console(dir);
  const std::size_t ended_before = runs_ended(home());
  auto cli = start_cli_redirected(home(), dir, "run flood.rs --timeout 2 2>&1 >console.fifo");
  const std::optional<pid_t> script = wait_for_pid_file(pid_file);
  ASSERT_TRUE(script) << cli->out();
  EXPECT_TRUE(ends_soon(*script)) << "the script outlived its time limit";
  bool ended = false;
  for (int i = 0; i < 1200 && !ended; ++i) {
    ended = runs_ended(home()) > ended_before;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended) << "the run did not end while the console was full";
  console.read_to_end();
  const test::ChildOutcome ran = finish_soon(*cli);
  console.join();
  EXPECT_EQ(ran.code, 124) << ran.out;
  EXPECT_NE(last_line(ran.out).find("timed out"), std::string::npos) << last_line(ran.out);
  const double ran_in = ran_in_seconds(last_line(ran.out));
  EXPECT_GE(ran_in, 2.0) << last_line(ran.out);
  EXPECT_LT(ran_in, 4.5) << "the run's time counts the wait for the console: " << last_line(ran.out);
}

// `run flood.rs 2>&1 | less`, not scrolled, then Ctrl+C: the run ends and takes its script with it
// while the console still takes nothing; what the run printed and its summary follow once it does.
TEST_F(CliRun, InterruptWithABlockedConsoleEndsTheRun) {
  const fs::path dir = folder();
  const fs::path pid_file = dir / "script.pid";
  test::write_file(dir / "flood.rs", flooding_script(pid_file, Flood::Both));
  UnreadPipe console(dir);
  auto cli = start_cli_redirected(home(), dir, "run flood.rs >console.fifo 2>&1");
  const std::optional<pid_t> script = wait_for_pid_file(pid_file);
  ASSERT_TRUE(script) << cli->err();
  // The program keeps its own name (ps, top and pgrep show it).
  std::ifstream comm("/proc/" + std::to_string(cli->pid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "zephrin_cli");
  // Both console streams wait in a write: the console is full.
  bool blocked = false;
  for (int i = 0; i < 600 && !blocked; ++i) {
    blocked = console.holds_output() && threads_in_pipe_write(cli->pid()) >= 2;
    if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(blocked) << "the console never filled";
  ASSERT_EQ(::kill(cli->pid(), SIGINT), 0);
  EXPECT_TRUE(ends_soon(*script)) << "Ctrl+C did not end the run while the console was full";
  console.read_to_end();
  const test::ChildOutcome ran = finish_soon(*cli);
  const std::string shown = console.join();
  EXPECT_EQ(ran.code, 130) << last_line(shown);
  EXPECT_NE(last_line(shown).find("ancelled"), std::string::npos) << last_line(shown);
}

// `run flood_err.rs 2>&1 >/dev/null | head -c 10`: once the reader of our standard error has gone,
// the run ends as it does when standard output's has, by SIGPIPE, and its script with it.
TEST_F(CliRun, ClosedStderrEndsTheRunAndTheProgramByTheSignal) {
  const fs::path dir = folder();
  const fs::path pid_file = dir / "script.pid";
  test::write_file(dir / "flood_err.rs", "std::fs::write(" + core::debug_quote(pid_file.string()) +
                                             ", format!(\"{}\\n\", std::process::id()))?;\n"
                                             "loop { eprintln!(\"{}\", \"e\".repeat(100)); }\n");
  auto cli = start_cli_redirected(home(), dir, "run flood_err.rs 2>&1 >/dev/null");
  ASSERT_TRUE(cli->read_until("eeeeeeeeee"));
  const std::optional<pid_t> script = wait_for_pid_file(pid_file);
  ASSERT_TRUE(script);
  cli->close_stdout();
  const test::ChildOutcome ran = finish_soon(*cli);
  EXPECT_EQ(ran.signal, SIGPIPE);
  EXPECT_EQ(ran.code, 128 + SIGPIPE);
  EXPECT_TRUE(ends_soon(*script)) << "the script outlived our closed standard error";
}

// A run that cannot be carried out: the error status, as text and as the one-key JSON object.
TEST_F(CliRun, MissingCargoIsAnErrorStatus) {
  const fs::path dir = folder();
  test::write_file(dir / "nocargo.rs", "println!(\"never\");\n");
  const std::vector<std::pair<std::string, std::string>> no_toolchain = {{"PATH", "/usr/bin:/bin"},
                                                                         {"HOME", dir.string()}};
  const test::ChildOutcome text = start_cli(home(), dir, {"run", "nocargo.rs"}, no_toolchain)->finish();
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_TRUE(last_line(text.err).starts_with("Error: ")) << text.err;
  EXPECT_NE(text.err.find("cargo"), std::string::npos) << text.err;

  const test::ChildOutcome json = start_cli(home(), dir, {"run", "--json", "nocargo.rs"}, no_toolchain)->finish();
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, "");
  const Json result = Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << json.out;
  EXPECT_EQ(keys_of(result["status"]), std::vector<std::string>{"error"});
  EXPECT_TRUE(result["status"]["error"].is_string());
  EXPECT_TRUE(result["exit_code"].is_null());
  EXPECT_EQ(result["output"], Json::array());
  EXPECT_TRUE(result["timings"]["build_ms"].is_null());
  EXPECT_TRUE(result["peak_memory_bytes"].is_null());
}

// Ctrl+C during the run cancels it: exit 130 and no process of the run is left. A time limit ends
// the same script with 124, just as cleanly.
TEST_F(CliRun, InterruptAndTimeLimitEndTheRunAndItsProcesses) {
  const fs::path dir = folder();
  test::write_file(dir / "endless.rs",
                   script_leaving_a_sleeper("loop { std::thread::sleep(std::time::Duration::from_millis(20)); }\n"));
  {
    auto cli = start_cli(home(), dir, {"run", "endless.rs"});
    cli->read_until("\n");
    ASSERT_EQ(::kill(cli->pid(), SIGINT), 0);
    const test::ChildOutcome ran = cli->finish();
    EXPECT_EQ(ran.code, 130) << ran.err;
    EXPECT_NE(last_line(ran.err).find("ancelled"), std::string::npos) << ran.err;
    const auto pids = pids_after(ran.out, "pids ");
    ASSERT_EQ(pids.size(), 2u) << ran.out;
    for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "process " << pid << " outlived the interrupt";
  }
  {
    const test::ChildOutcome ran = run(dir, {"run", "endless.rs", "--timeout", "0.5"});
    EXPECT_EQ(ran.code, 124) << ran.err;
    EXPECT_NE(last_line(ran.err).find("timed out"), std::string::npos) << ran.err;
    const auto pids = pids_after(ran.out, "pids ");
    ASSERT_EQ(pids.size(), 2u) << ran.out;
    for (pid_t pid : pids) EXPECT_TRUE(ends_soon(pid)) << "process " << pid << " outlived the time limit";
  }
  {  // the JSON object counts what the job still held when it was closed: nothing
    const test::ChildOutcome ran = run(dir, {"run", "--json", "endless.rs", "--timeout", "0.5"});
    EXPECT_EQ(ran.code, 124) << ran.err;
    const Json result = Json::parse(ran.out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << ran.out;
    EXPECT_EQ(result["status"], "timed_out");
    EXPECT_EQ(result["leftover_processes"], 0);
    const auto pids = pids_after(stdout_text(result), "pids ");
    ASSERT_EQ(pids.size(), 2u) << ran.out;
    for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "process " << pid << " outlived the time limit";
  }
}

// Ctrl+C while cargo builds: run ends with 130, check and build with the error "cancelled" (exit 1),
// and nothing of the build is left. The cargo here stands in for a long build: it starts a child,
// says so, and waits.
TEST_F(CliRun, InterruptDuringABuildEndsCargoAndItsChildren) {
  const fs::path dir = folder();
  const fs::path marker = dir / "cargo-started";
  const fs::path cargo_home = fake_cargo_home(dir, "sleep 1000 &\necho $$ $! > " + marker.string() + ".tmp\nmv " +
                                                       marker.string() + ".tmp " + marker.string() + "\nwait\n");
  test::write_file(dir / "built.rs", "println!(\"never runs\");\n");

  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {{{"run", "built.rs"}, 130}, {{"check", "built.rs"}, 1}, {{"build", "built.rs", "out-tool"}, 1}};
  for (const auto& c : cases) {
    fs::remove(marker);
    auto cli = start_cli(home(), dir, c.args, {{"CARGO_HOME", cargo_home.string()}});
    for (int i = 0; i < 1200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(marker)) << c.args[0] << ": cargo never started";
    ASSERT_EQ(::kill(cli->pid(), SIGINT), 0);
    const test::ChildOutcome ran = cli->finish();
    EXPECT_EQ(ran.code, c.code) << c.args[0] << ": " << ran.err;
    if (c.code == 1) {
      EXPECT_NE(ran.err.find("cancelled"), std::string::npos) << ran.err;
    }
    std::istringstream in(test::read_file(marker));
    long cargo = 0, child = 0;
    ASSERT_TRUE(in >> cargo >> child);
    EXPECT_TRUE(ends_soon(static_cast<pid_t>(cargo))) << c.args[0] << ": cargo outlived the interrupt";
    EXPECT_TRUE(ends_soon(static_cast<pid_t>(child))) << c.args[0] << ": cargo's child outlived the interrupt";
    EXPECT_FALSE(fs::exists(dir / "out-tool"));
  }
}

}  // namespace
}  // namespace zephrin::cli
