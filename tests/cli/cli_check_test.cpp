// zephrin_cli check, end to end: the built program against the real cargo and clippy.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "core/async/runtime.h"
#include "core/json/json.h"
#include "tests/cli/cli_child.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;

class CliCheck : public SharedCliHome {
 protected:
  static ChildOutcome cli(std::vector<std::string> args) { return run_cli_child(home_->home(), std::move(args)); }
};

std::vector<std::string> keys_of(const core::json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(CliCheck, TypeErrorAtTheScriptsLine) {
  const auto file = script("cb_check_error.rs", "let a = 1;\nprintln!(\"{a}\");\nlet x: i32 = \"a\";\n");

  const auto text = cli({"check", file.string()});
  EXPECT_EQ(text.code, 1) << text.err;
  EXPECT_EQ(text.out, "");
  // Standard error is a pipe here: the compiler's rendering comes without colours.
  EXPECT_NE(text.err.find("error[E0308]: mismatched types\n --> cb_check_error.rs:3:14\n"), std::string::npos)
      << text.err;
  EXPECT_EQ(text.err.find('\x1b'), std::string::npos);
  EXPECT_NE(text.err.find("\n1 error(s), 0 warning(s) in "), std::string::npos) << text.err;
  EXPECT_TRUE(text.err.ends_with(" s\n"));

  const auto json = cli({"check", "--json", file.string()});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, "");
  const auto out = core::json::Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << json.out;
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"ok", "diagnostics", "elapsed_ms"}));
  EXPECT_EQ(out["ok"], false);
  ASSERT_EQ(out["diagnostics"].size(), 1u) << json.out;
  const auto& diagnostic = out["diagnostics"][0];
  EXPECT_EQ(keys_of(diagnostic), (std::vector<std::string>{"source", "level", "code", "message", "spans", "children",
                                                           "rendered", "generated"}));
  EXPECT_EQ(diagnostic["code"], "E0308");
  EXPECT_EQ(diagnostic["spans"][0]["line_start"], 3);
  EXPECT_EQ(diagnostic["spans"][0]["file"], nullptr);
  EXPECT_TRUE(out["elapsed_ms"].is_number_float());
  EXPECT_TRUE(json.out.ends_with("}\n"));
}

TEST_F(CliCheck, CleanScriptAndClippyLint) {
  const auto file =
      script("cb_check_lint.rs",
             "let v: Vec<String> = std::env::args().collect();\nif v.len() == 0 {\n    println!(\"none\");\n}\n");

  const auto clean = cli({"check", "--json", file.string()});
  EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
  const auto out = core::json::Json::parse(clean.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << clean.out;
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["diagnostics"], core::json::Json::array());

  // Warnings only: still a clean check, but counted.
  const auto lint = cli({"check", file.string(), "--clippy"});
  EXPECT_EQ(lint.code, 0) << lint.err;
  EXPECT_NE(lint.err.find("len_zero"), std::string::npos) << lint.err;
  EXPECT_NE(lint.err.find("0 error(s), 1 warning(s) in "), std::string::npos) << lint.err;

  // Every check appended its metrics line, the clippy one marked; the summary shows them.
  std::string metrics_text;
  for (const auto& entry : fs::directory_iterator(home_->home() / "logs"))
    if (entry.path().filename().string().starts_with("metrics-")) metrics_text += read_file(entry.path());
  EXPECT_NE(metrics_text.find(R"("event":"check")"), std::string::npos) << metrics_text;
  EXPECT_NE(metrics_text.find(R"("clippy":true)"), std::string::npos) << metrics_text;
  EXPECT_NE(metrics_text.find(R"("clippy":false)"), std::string::npos) << metrics_text;
  const auto metrics = cli({"metrics"});
  EXPECT_EQ(metrics.code, 0);
  EXPECT_TRUE(metrics.out.starts_with("check                    n=")) << metrics.out;
  EXPECT_NE(metrics.out.find(" ms  p95="), std::string::npos);
}

// A module whose file is not in the script's folder: rustc's error for a missing module file, at
// the script's own line and columns, its snippet the script's line, naming where the file can go.
TEST_F(CliCheck, MissingModuleFileIsNamedInTheScriptsFolder) {
  const auto file = script("cb_check_module.rs", "mod cb_nowhere;\nprintln!(\"x\");\n");
  const std::string folder = fs::canonical(file.parent_path()).string();
  const std::string help = "to create the module `cb_nowhere`, create file \"" + folder + "/cb_nowhere.rs\" or \"" +
                           folder + "/cb_nowhere/mod.rs\"";

  const auto text = cli({"check", file.string()});
  EXPECT_EQ(text.code, 1) << text.err;
  // rustc cuts the bin source's long line short with "..." after the script's text.
  EXPECT_NE(text.err.find("error[E0583]: file not found for module `cb_nowhere`\n --> cb_check_module.rs:1:1\n  |\n"
                          "1 | mod cb_nowhere;"),
            std::string::npos)
      << text.err;
  EXPECT_NE(text.err.find("\n  | ^^^^^^^^^^^^^^^\n  |\n  = help: " + help + "\n"), std::string::npos) << text.err;
  EXPECT_EQ(text.err.find("#[path"), std::string::npos) << text.err;

  const auto json = cli({"check", "--json", file.string()});
  const auto out = core::json::Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << json.out;
  ASSERT_EQ(out["diagnostics"].size(), 1u) << json.out;
  const auto& diagnostic = out["diagnostics"][0];
  EXPECT_EQ(diagnostic["code"], "E0583");
  EXPECT_EQ(diagnostic["message"], "file not found for module `cb_nowhere`");
  const auto& span = diagnostic["spans"][0];
  EXPECT_EQ(std::vector<int>({span["line_start"], span["col_start"], span["line_end"], span["col_end"]}),
            std::vector<int>({1, 1, 1, 16}));
  ASSERT_EQ(diagnostic["children"].size(), 1u);
  EXPECT_EQ(diagnostic["children"][0]["message"], help);
}

// Inner attributes at the top of a script of statements are the crate's: a feature is refused on a
// stable compiler at the attribute's own line and column, and a lint level holds for the whole
// script.
TEST_F(CliCheck, LeadingInnerAttributesOfStatementsAreTheCrates) {
  struct Case {
    const char* name;
    std::string script;
    int code;
    std::vector<std::vector<int>> errors;  // E0554 at line and column
    std::size_t warnings;
  };
  const Case cases[] = {
      {"a feature", "#![feature(never_type)]\nlet x: u32 = 1;\nprintln!(\"{x}\");\n", 1, {{1, 1}}, 0},
      {"a block over lines",
       "#![allow(while_true)]\n// why\n\n  #![feature(never_type)]\nwhile true { break; }\n",
       1,
       {{4, 3}},
       0},
      {"a lint level", "#![allow(while_true)]\nwhile true { break; }\n", 0, {}, 0},
      {"without it the lint warns", "while true { break; }\n", 0, {}, 1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = script("cb_check_crate_attribute_" + std::to_string(index++) + ".rs", c.script);
    const auto json = cli({"check", "--json", file.string()});
    EXPECT_EQ(json.code, c.code) << json.out << json.err;
    const auto out = core::json::Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << json.out;
    std::vector<std::vector<int>> errors;
    std::size_t warnings = 0;
    for (const auto& d : out["diagnostics"]) {
      if (d["level"] == "warning") ++warnings;
      if (d["code"] == "E0554") errors.push_back({d["spans"][0]["line_start"], d["spans"][0]["col_start"]});
    }
    EXPECT_EQ(errors, c.errors) << json.out;
    EXPECT_EQ(warnings, c.warnings) << json.out;
  }
}

// An inner attribute is moved to the front of the bin source, or stays beside the opening of the
// generated `main`: what rustc says about it shows the script's own line, in check and in run, in
// statements and in program mode, and nothing of the wrapper's text.
TEST_F(CliCheck, AnInnerAttributeShowsTheScriptsOwnLine) {
  const std::string lint_snippet =
      "  |\n3 |    #![allow(unused_variablez)]\n"
      "  |             ^^^^^^^^^^^^^^^^ help: did you mean: `unused_variables`\n";
  struct Case {
    const char* name;
    std::string code;
    std::string command;
    int exit_code;
    std::string out;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"cb_attribute_statements.rs",
       "// lints\n\n   #![allow(unused_variablez)]\nprintln!(\"ran\");\n",
       "check",
       0,
       "",
       {" --> cb_attribute_statements.rs:3:13\n" + lint_snippet}},
      {"cb_attribute_program.rs",
       "// lints\n\n   #![allow(unused_variablez)]\nfn main() { println!(\"ran\"); }\n",
       "check",
       0,
       "",
       {" --> cb_attribute_program.rs:3:13\n" + lint_snippet}},
      {"cb_attribute_run.rs",
       "// lints\n\n   #![allow(unused_variablez)]\n#![allow(dead_code)]\nprintln!(\"ran\");\n",
       "run",
       0,
       "ran\n",
       {" --> cb_attribute_run.rs:3:13\n" + lint_snippet}},
      {"cb_attribute_after_item.rs",
       "fn helper() {}\n#![allow(unused)]\nprintln!(\"hi\");\n",
       "check",
       1,
       "",
       {" --> cb_attribute_after_item.rs:2:1\n  |\n2 |   #![allow(unused)]\n  |  _^^^^^^^^^^^^^^^^^\n"
        "3 | | println!(\"hi\");\n4 | |\n  | |_- the inner attribute doesn't annotate this function\n",
        "\n  |\n2 - #![allow(unused)]\n2 + #[allow(unused)]\n  |\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = cli({c.command, script(c.name, c.code).string()});
    EXPECT_EQ(result.code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    for (const std::string& shown : c.shown) EXPECT_NE(result.err.find(shown), std::string::npos) << result.err;
    for (const char* generated : {"zephrin_dump", "fn main() ->", ";Ok(())", "dead_code"})
      EXPECT_EQ(result.err.find(generated), std::string::npos) << result.err;
  }
}

TEST_F(CliCheck, HeaderErrorPointsAtItsLine) {
  const auto file = script("cb_check_header.rs", "//! ```cargo\n//! [dependencies]\n//! serde = \"1\"\nfn main() {}\n");
  const auto outcome = cli({"check", file.string()});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_TRUE(outcome.err.starts_with("cb_check_header.rs:1:1: error: ")) << outcome.err;
  EXPECT_NE(outcome.err.find("\n1 error(s), 0 warning(s) in "), std::string::npos) << outcome.err;
}

TEST_F(CliCheck, MissingFileIsAnErrorChain) {
  const auto file = home_->temp() / "cb_no_such_script.rs";
  const auto outcome = cli({"check", "--json", file.string()});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "Error: reading " + file.string() + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// In process, so that the Ctrl+C token can be cancelled before the check without racing a child.
TEST_F(CliCheck, CancelledCheckIsTheErrorCancelled) {
  const auto file = script("cb_check_cancel.rs", "println!(\"never checked\");\n");
  auto engine = home_->make_engine();
  core::async::CancellationToken token;
  token.cancel();
  core::async::Runtime runtime(2);
  const auto result =
      runtime.block_on(cli::check_command(file, core::Clippy::No, cli::ReportFormat::Json, *engine, token));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "cancelled");
  EXPECT_TRUE(result.error().causes.empty());
}

}  // namespace
}  // namespace zephrin::test
