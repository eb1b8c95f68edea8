// zephrin_cli check, end to end: the built program against the real cargo and clippy.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/async/runtime.h"
#include "tests/cli/cli_child.h"
#include "tests/support/rust_test_home.h"

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;

class CliCheck : public SharedCliHome {
 protected:
  static ChildOutcome cli(std::vector<std::string> args) { return run_cli_child(home_->home(), std::move(args)); }
};

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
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
  const auto out = nlohmann::ordered_json::parse(json.out, nullptr, false);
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
  const auto out = nlohmann::ordered_json::parse(clean.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << clean.out;
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["diagnostics"], nlohmann::ordered_json::array());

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
