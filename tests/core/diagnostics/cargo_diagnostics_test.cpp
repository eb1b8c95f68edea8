// The diagnostics mapping fed with what the real cargo prints for a bin source laid out like the
// wrapper's: line 1 generated, the script from line 2, the closing lines after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ansi/ansi.h"
#include "core/diagnostics/cargo_messages.h"
#include "core/diagnostics/mapping.h"
#include "core/diagnostics/suggestions.h"
#include "core/json/json.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

// Builds two small packages with the real cargo, once for the whole suite, and feeds each line of
// its output to handle_cargo_message. The tests then only read the two stored results, so their
// order does not matter. The script follows one generated line, so script line n is line n + 1 of
// the source file, and the positions expected here are script positions. Tests pick a converted
// diagnostic by its text and line, and compare it with fixed values or with cargo's own JSON for
// the same message.
extern char** environ;

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using json::Json;

// It has to stay on one line, since the script is taken to begin on the second. The brace left
// open here is closed by the text write_package puts after the script.
constexpr const char* kOpening = "fn main() -> ::std::result::Result<(), ::std::boxed::Box<dyn ::std::error::Error>> {";

// Script lines 1..10; the comments give the script line.
constexpr const char* kFailingScript =
    "let count: u32 = missing_name + 1;\n"                         // 1: unknown name
    "let n: u64 = 5u32;\n"                                         // 2: mismatch, machine-applicable fix
    "macro_rules! bad { () => { let _v: i32 = \"inside\"; }; }\n"  // 3: error inside a macro
    "bad!();\n"                                                    // 4
    "let total: u32 = String::from(\n"                             // 5: multi-line span 5..7
    "    \"abc\",\n"                                               // 6
    ");\n"                                                         // 7
    "std::mem::drop(1, 2);\n"                                      // 8: note in another file
    "let text: String = \"hello\";\n"                              // 9: a fix that may be incorrect
    "let _ = (count, n, total, text);\n";                          // 10

// Script lines 1..4.
constexpr const char* kWarningScript =
    "let unused_var = 42;\n"  // 1
    "let mut m = 5;\n"        // 2
    "println!(\"{}\", m);\n"  // 3
    "return Ok(());\n";       // 4

// The raw lines are kept beside the converted messages so that a test can compare the two. The
// exit code stays -1 when cargo could not be started or was ended by a signal. The events are
// those logged while this build's lines were handled.
struct Build {
  int exit_code = -1;
  std::vector<std::string> lines;  // cargo's standard output
  std::string stderr_text;
  CargoMessages messages;
  std::vector<test::LoggedEvent> events;
};

// A final line feed adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bare name at the end has no slash, so posix_spawnp looks for it along PATH.
std::string cargo_program() {
  if (const char* home = std::getenv("HOME")) {
    fs::path p = fs::path(home) / ".cargo" / "bin" / "cargo";
    if (fs::exists(p)) return p.string();
  }
  return "cargo";
}

// Runs `cargo build` for the bin s_test of the package in `folder`, as the engine runs it.
Build cargo_build(const fs::path& folder, const DiagnosticContext& context) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // These three are set again below. Leaving the inherited ones in would put two entries of the
    // same name in the environment, and it would be up to the child which one counts.
    if (v.starts_with("CARGO_HOME=") || v.starts_with("CARGO_TARGET_DIR=") || v.starts_with("PATH=")) continue;
    env.emplace_back(v);
  }
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  // The folder of the user's toolchain comes first because cargo itself finds rustc through PATH.
  env.push_back(std::string("PATH=") + (home ? std::string(home) + "/.cargo/bin:" : "") +
                (path ? path : "/usr/bin:/bin"));
  env.push_back(std::string("CARGO_HOME=") + ZEPHRIN_TEST_CARGO_HOME);
  // Each package gets a target directory of its own, so neither build reuses the other's output,
  // and the executable's path can be foretold.
  env.push_back("CARGO_TARGET_DIR=" + (folder / "target").string());
  env.push_back("CARGO_TERM_PROGRESS_WHEN=never");
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env must not grow or change from here until the
  // spawn. The same holds for args and argv.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // This message format puts colour codes into the rendered text inside the JSON, which the tests
  // need to show that the codes survive the mapping.
  std::vector<std::string> args = {
      cargo_program(), "build", "--bin", "s_test", "--message-format=json-diagnostic-rendered-ansi", "--color=always"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Output goes to files and not to pipes, so cargo cannot block on a full pipe while this process
  // sits in waitpid.
  const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so the output files are opened before the child
  // changes its folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  Build build;
  // posix_spawnp returns an error number and does not set pid on failure, so there is no child to
  // wait for. The caller sees exit code -1 and no lines.
  if (rc != 0) return build;
  int status = 0;
  waitpid(pid, &status, 0);
  build.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  build.lines = split_lines(test::read_file(out));
  build.stderr_text = test::read_file(err);
  // Takes out whatever was logged before, so that the events stored below come from this build's
  // lines alone.
  test::LogCapture::instance().take();
  for (const auto& line : build.lines) handle_cargo_message(build.messages, line, context);
  build.events = test::LogCapture::instance().take();
  return build;
}

void write_package(const fs::path& folder, const std::string& line1, const std::string& script) {
  fs::create_directories(folder / "src" / "bin");
  test::write_file(folder / "Cargo.toml",
                   "[package]\nname = \"diagdemo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[workspace]\n");
  // The package's library is built for the bin too; its warning belongs to another target.
  test::write_file(folder / "src" / "lib.rs", "fn unused_helper() {}\n");
  test::write_file(folder / "src" / "bin" / "s_test.rs", line1 + "\n" + script + ";Ok(())\n}\n");
}

class RealCargo : public ::testing::Test {
 protected:
  // Runs once before the first test, since two cargo builds for every test would be slow. Each
  // package also gets a fault on its generated first line: a type error in the failing one, an
  // unused variable in the other. This lets the tests tell how errors and warnings outside the
  // script are treated.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    write_package(dir_->path() / "failing", std::string(kOpening) + " let _gen: u8 = \"generated\";", kFailingScript);
    failing_ = std::make_unique<Build>(cargo_build(dir_->path() / "failing", failing_context()));
    write_package(dir_->path() / "warning", std::string(kOpening) + " let unused_gen = 1;", kWarningScript);
    warning_ = std::make_unique<Build>(cargo_build(dir_->path() / "warning", warning_context()));
  }
  static void TearDownTestSuite() {
    failing_.reset();
    warning_.reset();
    dir_.reset();
  }

  static DiagnosticContext failing_context() { return {"s_test", "script.rs", 10}; }
  static DiagnosticContext warning_context() { return {"s_test", "demo.rs", 4}; }

  // The one kept diagnostic whose message starts with `message` and whose first span starts on `line`.
  static const ScriptDiagnostic& find(const Build& build, std::string_view message, std::uint32_t line) {
    const ScriptDiagnostic* found = nullptr;
    for (const auto& d : build.messages.diagnostics) {
      // The check for empty spans has to come before spans[0] is read.
      if (!d.message.starts_with(message) || d.spans.empty() || d.spans[0].line_start != line) continue;
      // The loop goes on after a match, so a second diagnostic with the same start and line is
      // reported and not silently passed over.
      EXPECT_EQ(found, nullptr) << "two diagnostics start with " << message;
      found = &d;
    }
    if (!found) {
      ADD_FAILURE() << "no diagnostic on line " << line << " starts with " << message << "\n" << build.stderr_text;
      // It is static because the function returns a reference, which must outlive the call. The
      // test goes on with an empty diagnostic after the failure is recorded.
      static const ScriptDiagnostic none;
      return none;
    }
    return *found;
  }

  // cargo's own JSON for the first message of `target` that starts with `message`.
  static Json raw(const Build& build, std::string_view message, std::string_view target = "s_test") {
    for (const auto& line : build.lines) {
      Json j = Json::parse(line, nullptr, false);
      if (j.is_discarded() || j.value("reason", "") != "compiler-message") continue;
      // Messages of the package's library come in the same stream, so the text alone does not say
      // whose message it is.
      if (j["target"]["name"] != target) continue;
      if (j["message"]["message"].get<std::string>().starts_with(message)) return j["message"];
    }
    ADD_FAILURE() << "cargo printed no message starting with " << message;
    return Json::object();
  }

  static std::string plain(const ScriptDiagnostic& d) { return d.rendered ? strip_ansi(*d.rendered) : ""; }

  // Copies the offered fixes into a vector, so that a test can count them and read them by index.
  static std::vector<std::pair<DiagnosticSpan, std::string>> fixes(const ScriptDiagnostic& d) {
    std::vector<std::pair<DiagnosticSpan, std::string>> out;
    for (auto [span, text] : machine_applicable(d)) out.emplace_back(span, text);
    return out;
  }

  static std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    // The search moves on by one character, so overlapping matches count as well.
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<Build> failing_;
  static inline std::unique_ptr<Build> warning_;
};

TEST_F(RealCargo, FailedBuildKeepsOnlyTheScriptsDiagnostics) {
  const Build& b = *failing_;
  ASSERT_NE(b.exit_code, 0) << b.stderr_text;
  EXPECT_EQ(b.messages.build_success, false);
  EXPECT_EQ(b.messages.executable, std::nullopt);
  // The trailing semicolon of the closing, in generated code, is dropped and counted.
  EXPECT_EQ(b.messages.dropped_generated, 1u);
  for (const auto& d : b.messages.diagnostics) {
    EXPECT_EQ(d.source, DiagnosticSource::Rustc);
    EXPECT_EQ(d.message.find("unused_helper"), std::string::npos) << "the library is another target";
    EXPECT_FALSE(d.message.starts_with("Some errors have detailed explanations")) << d.message;
    EXPECT_FALSE(d.message.starts_with("For more information about")) << d.message;
    ASSERT_TRUE(d.rendered);
    EXPECT_EQ(d.rendered->find("s_test.rs"), std::string::npos) << *d.rendered;
  }
  EXPECT_EQ(b.messages.diagnostics.size(), 7u);
}

std::vector<std::uint32_t> place(const DiagnosticSpan& s) { return {s.line_start, s.col_start, s.line_end, s.col_end}; }

bool has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

TEST_F(RealCargo, UnknownNameMapsToItsScriptLine) {
  const ScriptDiagnostic& d = find(*failing_, "cannot find value `missing_name`", 1);
  EXPECT_EQ(d.level, Severity::Error);
  EXPECT_EQ(d.code, "E0425");
  EXPECT_FALSE(d.generated);
  ASSERT_EQ(d.spans.size(), 1u);
  const DiagnosticSpan& s = d.spans[0];
  // A span in the script itself carries no file; only spans in other files name one.
  EXPECT_EQ(s.file, std::nullopt);
  EXPECT_EQ(place(s), (std::vector<std::uint32_t>{1, 18, 1, 30}));
  EXPECT_TRUE(s.primary);
  EXPECT_EQ(s.label, "not found in this scope");
  EXPECT_FALSE(s.generated);

  const std::string text = plain(d);
  EXPECT_TRUE(has(text, "--> script.rs:1:18\n")) << text;
  EXPECT_TRUE(has(text, "\n1 | let count: u32 = missing_name + 1;\n")) << text;
  // Only the path is replaced: every colour code and line of rustc's text is still there.
  const std::string original = raw(*failing_, "cannot find value")["rendered"];
  EXPECT_EQ(count(*d.rendered, "\x1b["), count(original, "\x1b["));
  EXPECT_EQ(split_lines(*d.rendered).size(), split_lines(original).size());
}

TEST_F(RealCargo, MismatchCarriesItsMachineApplicableFix) {
  const ScriptDiagnostic& d = find(*failing_, "mismatched types", 2);
  EXPECT_EQ(d.code, "E0308");
  ASSERT_EQ(d.spans.size(), 2u);
  EXPECT_EQ(place(d.spans[0]), (std::vector<std::uint32_t>{2, 14, 2, 18}));
  EXPECT_EQ(d.spans[0].label, "expected `u64`, found `u32`");
  EXPECT_TRUE(d.spans[0].primary);
  EXPECT_EQ(place(d.spans[1]), (std::vector<std::uint32_t>{2, 8, 2, 11}));
  EXPECT_FALSE(d.spans[1].primary);
  ASSERT_EQ(d.children.size(), 1u);
  EXPECT_EQ(d.children[0].level, Severity::Help);
  // rustc renders the help as part of its parent's text, so the child has none of its own.
  EXPECT_EQ(d.children[0].rendered, std::nullopt);

  auto got = fixes(d);
  ASSERT_EQ(got.size(), 1u);
  // The error covers all of 5u32, columns 14 to 18, but the fix replaces only the suffix from
  // column 15, which turns 5u32 into 5u64.
  EXPECT_EQ(place(got[0].first), (std::vector<std::uint32_t>{2, 15, 2, 18}));
  EXPECT_EQ(got[0].second, "u64");
  EXPECT_EQ(got[0].first.applicability, "MachineApplicable");

  // The suggestion's diff lines are numbered in script lines too.
  const std::string text = plain(d);
  EXPECT_TRUE(has(text, "--> script.rs:2:14\n")) << text;
  EXPECT_TRUE(has(text, "\n2 | let n: u64 = 5u32;\n")) << text;
  EXPECT_TRUE(has(text, "\n2 - let n: u64 = 5u32;\n")) << text;
  EXPECT_TRUE(has(text, "\n2 + let n: u64 = 5u64;\n")) << text;
  EXPECT_FALSE(has(text, "\n3 ")) << text;
}

TEST_F(RealCargo, SuggestionsThatMayBeWrongOrHavePlaceholdersAreNotApplied) {
  const ScriptDiagnostic& maybe = find(*failing_, "mismatched types", 9);
  ASSERT_EQ(maybe.children.size(), 1u);
  ASSERT_EQ(maybe.children[0].spans.size(), 1u);
  EXPECT_EQ(maybe.children[0].spans[0].replacement, ".to_string()");
  EXPECT_EQ(maybe.children[0].spans[0].applicability, "MaybeIncorrect");
  // The replacement is still stored in the child's span; it is the applicability that keeps it
  // from being offered.
  EXPECT_TRUE(fixes(maybe).empty());

  const ScriptDiagnostic& args = find(*failing_, "this function takes 1 argument", 8);
  EXPECT_EQ(args.code, "E0061");
  EXPECT_TRUE(fixes(args).empty());
}

TEST_F(RealCargo, ErrorInsideAMacroMapsTheDefinitionAndTheCall) {
  const ScriptDiagnostic& d = find(*failing_, "mismatched types", 3);
  ASSERT_EQ(d.spans.size(), 2u);
  EXPECT_EQ(place(d.spans[0]), (std::vector<std::uint32_t>{3, 42, 3, 50}));
  EXPECT_EQ(place(d.spans[1]), (std::vector<std::uint32_t>{3, 36, 3, 39}));
  const std::string text = plain(d);
  EXPECT_TRUE(has(text, "--> script.rs:3:42\n")) << text;
  EXPECT_TRUE(has(text, "\n3 | macro_rules! bad")) << text;
  EXPECT_TRUE(has(text, "\n4 | bad!();\n")) << text;
}

TEST_F(RealCargo, MultiLineSpanMapsBothEnds) {
  const ScriptDiagnostic& d = find(*failing_, "mismatched types", 5);
  ASSERT_FALSE(d.spans.empty());
  EXPECT_EQ(place(d.spans[0]), (std::vector<std::uint32_t>{5, 18, 7, 2}));
  EXPECT_FALSE(d.spans[0].generated);
  const std::string text = plain(d);
  EXPECT_TRUE(has(text, "\n5 |   let total: u32 = String::from(\n")) << text;
  EXPECT_TRUE(has(text, "\n6 | |     \"abc\",\n")) << text;
  EXPECT_TRUE(has(text, "\n7 | | );\n")) << text;
}

TEST_F(RealCargo, NoteInAnotherFileKeepsItsFileAndLines) {
  const ScriptDiagnostic& d = find(*failing_, "this function takes 1 argument", 8);
  const Json original = raw(*failing_, "this function takes 1 argument");
  ASSERT_EQ(d.children.size(), 2u);
  const ScriptDiagnostic& note = d.children[0];
  EXPECT_EQ(note.level, Severity::Note);
  EXPECT_EQ(note.message, "function defined here");
  ASSERT_EQ(note.spans.size(), 1u);
  // The function is defined in the standard library, so its path and line depend on the installed
  // toolchain. The expected values are therefore read from cargo's JSON, and they must come
  // through without the shift by one line.
  const Json& raw_span = original["children"][0]["spans"][0];
  EXPECT_EQ(note.spans[0].file, raw_span["file_name"].get<std::string>());
  EXPECT_EQ(note.spans[0].line_start, raw_span["line_start"].get<std::uint32_t>());
  EXPECT_EQ(note.spans[0].line_end, raw_span["line_end"].get<std::uint32_t>());
  EXPECT_FALSE(note.spans[0].generated);
  EXPECT_FALSE(note.generated);
  EXPECT_EQ(d.children[1].level, Severity::Help);

  const std::string text = plain(d);
  EXPECT_TRUE(has(text, "--> script.rs:8:1\n")) << text;
  EXPECT_TRUE(has(text, "\n8 | std::mem::drop(1, 2);\n")) << text;
  EXPECT_TRUE(has(text, "--> " + raw_span["file_name"].get<std::string>() + ":")) << text;
}

TEST_F(RealCargo, ErrorInGeneratedCodeIsKeptAndReported) {
  const ScriptDiagnostic& d = find(*failing_, "(generated code) mismatched types", 1);
  EXPECT_EQ(d.level, Severity::Error);
  EXPECT_TRUE(d.generated);
  for (const auto& s : d.spans) {
    EXPECT_TRUE(s.generated);
    EXPECT_EQ(s.line_start, 1u);
  }
  const std::string text = plain(d);
  EXPECT_TRUE(has(text, "--> script.rs:(generated code)\n")) << text;
  // The wrapper's line is not shown as if it were the script's.
  EXPECT_FALSE(has(text, "fn main()")) << text;

  // The comparison covers the whole list in order, so an extra event fails the test too. A warning
  // in generated code is dropped at debug level, while an error there is kept and logged as a
  // warning.
  std::vector<std::pair<log::Level, std::string>> events;
  for (const auto& e : failing_->events) events.emplace_back(e.level, e.message);
  EXPECT_EQ(
      events,
      (std::vector<std::pair<log::Level, std::string>>{
          {log::Level::Debug, "dropped generated-code Warning: (generated code) unnecessary trailing semicolon"},
          {log::Level::Warn, "wrapper bug? diagnostic entirely in generated code: (generated code) mismatched types"},
      }));
}

TEST_F(RealCargo, SuccessfulBuildNamesTheExecutableAndDropsGeneratedWarnings) {
  const Build& b = *warning_;
  ASSERT_EQ(b.exit_code, 0) << b.stderr_text;
  EXPECT_EQ(b.messages.build_success, true);
  ASSERT_TRUE(b.messages.executable);
  EXPECT_EQ(fs::path(*b.messages.executable), dir_->path() / "warning" / "target" / "debug" / "s_test");
  EXPECT_TRUE(fs::exists(*b.messages.executable));
  // The unused variable of line 1 and the closing's semicolon are the wrapper's.
  EXPECT_EQ(b.messages.dropped_generated, 2u);
  std::vector<std::string> dropped;
  for (const auto& e : b.events) {
    EXPECT_EQ(e.level, log::Level::Debug) << e.message;
    dropped.push_back(e.message);
  }
  // Sorted because the order in which rustc reports the two warnings is not what is tested.
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{
                         "dropped generated-code Warning: (generated code) unnecessary trailing semicolon",
                         "dropped generated-code Warning: (generated code) unused variable: `unused_gen`"}));
  // These are the unreachable closing, the unused variable and the needless mut.
  EXPECT_EQ(b.messages.diagnostics.size(), 3u);
}

TEST_F(RealCargo, WarningWithASpanInGeneratedCodeIsKept) {
  const ScriptDiagnostic& d = find(*warning_, "unreachable expression", 4);
  EXPECT_EQ(d.level, Severity::Warning);
  EXPECT_EQ(d.code, "unreachable_code");
  // One span in the script is enough to keep the warning and to leave the diagnostic as a whole
  // unmarked, even though its first span is generated.
  EXPECT_FALSE(d.generated);
  ASSERT_EQ(d.spans.size(), 2u);
  // The unreachable closing lies past the script's end: clamped to its last line, generated.
  EXPECT_EQ(d.spans[0].line_start, 4u);
  EXPECT_TRUE(d.spans[0].generated);
  // The span covers return Ok(()) without its semicolon: 13 characters, so the end column is 14.
  EXPECT_EQ(place(d.spans[1]), (std::vector<std::uint32_t>{4, 1, 4, 14}));
  EXPECT_FALSE(d.spans[1].generated);
  const std::string text = plain(d);
  EXPECT_TRUE(has(text, "--> demo.rs:(generated code)\n")) << text;
  EXPECT_TRUE(has(text, "\n4 | return Ok(());\n")) << text;
  EXPECT_FALSE(has(text, ";Ok(())")) << text;
}

TEST_F(RealCargo, UnusedVariableAndMutOfferTheirFixes) {
  const ScriptDiagnostic& var = find(*warning_, "unused variable: `unused_var`", 1);
  EXPECT_EQ(var.code, "unused_variables");
  auto got = fixes(var);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(place(got[0].first), (std::vector<std::uint32_t>{1, 5, 1, 15}));
  EXPECT_EQ(got[0].second, "_unused_var");
  EXPECT_TRUE(has(plain(var), "--> demo.rs:1:5\n")) << plain(var);

  const ScriptDiagnostic& mut = find(*warning_, "variable does not need to be mutable", 2);
  got = fixes(mut);
  ASSERT_EQ(got.size(), 1u);
  // The span takes in "mut" and the space after it, columns 5 to 9, so the line becomes let m =
  // 5;.
  EXPECT_EQ(place(got[0].first), (std::vector<std::uint32_t>{2, 5, 2, 9}));
  // An empty replacement is a real fix that deletes the span, not a missing one.
  EXPECT_EQ(got[0].second, "");
}

TEST_F(RealCargo, FixesInGeneratedCodeAndOtherFilesAreNotOffered) {
  // The dropped warning of line 1, converted on its own, still carries rustc's fix for it.
  ScriptDiagnostic gen = convert_rustc_diagnostic(raw(*warning_, "unused variable: `unused_gen`"), warning_context());
  EXPECT_TRUE(gen.generated);
  ASSERT_FALSE(gen.children.empty());
  bool has_fix = false;
  for (const auto& c : gen.children)
    for (const auto& s : c.spans) has_fix |= s.applicability == "MachineApplicable" && s.replacement;
  // Shows that rustc did supply a fix, so the empty result below comes from the span being
  // generated and not from a lack of suggestions.
  EXPECT_TRUE(has_fix);
  EXPECT_TRUE(fixes(gen).empty());

  // The library's warning, as the bin's context sees it: another file with rustc's lines.
  ScriptDiagnostic lib =
      convert_rustc_diagnostic(raw(*warning_, "function `unused_helper`", "diagdemo"), warning_context());
  ASSERT_EQ(lib.spans.size(), 1u);
  EXPECT_EQ(lib.spans[0].file, "src/lib.rs");
  EXPECT_EQ(place(lib.spans[0]), (std::vector<std::uint32_t>{1, 4, 1, 17}));
  EXPECT_FALSE(lib.generated);
  EXPECT_TRUE(has(plain(lib), "--> src/lib.rs:1:4\n")) << plain(lib);
  EXPECT_TRUE(has(plain(lib), "\n1 | fn unused_helper() {}\n")) << plain(lib);
}

}  // namespace
}  // namespace zephrin::core
