// The pure steps of a cargo build: its command line and environment, the texts that trigger the
// linker fallback and the offline retry, the success rule, and the summary of cargo's error text.
#include <gtest/gtest.h>

#include "core/cargo/cargo.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

using Args = std::vector<std::string>;

CargoJob job_of(CargoCommand command, bool release, bool offline, bool use_lld, std::string name = "") {
  Toolchain toolchain;
  toolchain.name = std::move(name);
  toolchain.cargo = "/tc/cargo";
  return CargoJob{.folder = "/sets/abc",
                  .target_dir = "/home/me/.zephrin/target",
                  .bin = "s_demo",
                  .toolchain = toolchain,
                  .command = command,
                  .release = release,
                  .use_lld = use_lld,
                  .offline = offline};
}

TEST(CargoCommandLine, ArgumentsAndEnvironmentOfEveryCommand) {
  const Args common = {"--bin", "s_demo", "--message-format=json-diagnostic-rendered-ansi", "--color=always"};
  auto with = [&](std::string sub, Args extra) {
    Args args{std::move(sub)};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    CargoCommand command;
    bool release, offline, use_lld;
    Args args;
  } cases[] = {
      {CargoCommand::Build, false, false, false, with("build", {})},
      {CargoCommand::Build, true, false, false, with("build", {"--release"})},
      {CargoCommand::Build, false, false, true, with("build", {})},
      {CargoCommand::Build, true, true, true, with("build", {"--release", "--offline"})},
      {CargoCommand::Check, false, false, false, with("check", {})},
      {CargoCommand::Check, false, true, false, with("check", {"--offline"})},
      {CargoCommand::Clippy, true, false, false, with("clippy", {"--release"})},
      {CargoCommand::Test, false, false, false, with("test", {"--no-run"})},
      {CargoCommand::Test, true, true, false, with("test", {"--no-run", "--release", "--offline"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << cargo_command_text(c.command) << " release=" << c.release
                                    << " offline=" << c.offline << " lld=" << c.use_lld);
    const platform::Command command = make_cargo_command(job_of(c.command, c.release, c.offline, c.use_lld));
    EXPECT_EQ(command.program, "/tc/cargo");
    EXPECT_EQ(command.args, c.args);
    EXPECT_EQ(command.working_dir, std::filesystem::path("/sets/abc"));
    EXPECT_EQ(command.env_value("CARGO_TARGET_DIR", "inherited"), "/home/me/.zephrin/target");
    EXPECT_EQ(command.env_value("CARGO_TERM_PROGRESS_WHEN", "auto"), "never");
    // Off, a value from the user's environment is taken away rather than passed on.
    const auto linker = command.env_value("CARGO_TARGET_X86_64_PC_WINDOWS_MSVC_LINKER", "user-linker");
    EXPECT_EQ(linker, c.use_lld ? std::optional<std::string>("rust-lld.exe") : std::nullopt);
    EXPECT_EQ(command.env_value("RUSTUP_TOOLCHAIN", "inherited"), "inherited");
    EXPECT_EQ(command.stdin_mode, platform::Stdio::Null);
    EXPECT_EQ(command.stdout_mode, platform::Stdio::Pipe);
    EXPECT_EQ(command.stderr_mode, platform::Stdio::Pipe);
  }
}

TEST(CargoCommandLine, ANamedToolchainReachesCargo) {
  const auto command = make_cargo_command(job_of(CargoCommand::Build, true, false, false, "nightly"));
  EXPECT_EQ(command.env_value("RUSTUP_TOOLCHAIN", "stable"), "nightly");
  EXPECT_EQ(command.args,
            (Args{"build", "--bin", "s_demo", "--message-format=json-diagnostic-rendered-ansi", "--color=always",
                  "--release"}));
}

TEST(CargoRetryTests, LinkerFallbackAndNetworkFailureTexts) {
  struct Case {
    std::string_view text;
    bool lld, network;
  } cases[] = {
      {"error: linker `rust-lld.exe` not found", true, false},
      {"note: RUST-LLD could not be found on this system", true, false},
      {"error: rust-lld crashed", false, false},        // only one of the two
      {"error: linker `cc` not found", false, false},  // only the other
      {"error: failed to download from `https://x`\n  [28] Timeout was reached (timed out)", false, true},
      {"error: failed to download `serde v1`", false, false},  // alone, not a network failure
      {"Failed To Download: NETWORK failure", false, true},
      {"failed to download: Could not resolve host: index.crates.io", false, true},
      {"error: failed to query replaced source registry `crates-io`", false, true},
      {"  [6] Could not resolve host: static.crates.io", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stderr_says_lld_missing(c.text), c.lld);
    EXPECT_EQ(stderr_says_network_failure(c.text), c.network);
  }
}

TEST(CargoOutcomeRule, SuccessNeedsExitZeroAndNoFailedVerdict) {
  struct Case {
    std::optional<std::int32_t> exit_code;
    std::optional<bool> verdict;
    bool succeeded;
  } cases[] = {
      {0, std::nullopt, true}, {0, true, true},   {0, false, false},
      {101, true, false},      {std::nullopt, true, false}, {1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    CargoOutcome outcome;
    outcome.exit_code = c.exit_code;
    outcome.messages.build_success = c.verdict;
    EXPECT_EQ(build_succeeded(outcome), c.succeeded)
        << "exit " << c.exit_code.value_or(-1) << " verdict " << c.verdict.value_or(false);
  }
}

TEST(CargoErrorSummary, Cases) {
  const std::vector<ScriptLine> header = {
      {1, "#!/usr/bin/env zephrin"},
      {2, "//! ```cargo"},
      {3, "//! [dependencies]"},
      {4, "//! foo = \"1\""},
      {5, "//! ```"},
  };
  struct Case {
    std::string name;
    std::string stderr_text;
    std::optional<std::string> message;  // nullopt: no summary
    std::uint32_t line;                  // 0: no span
  } cases[] = {
      {"no error line", "   Compiling x v0.1.0\nwarning: unused\n", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
      {"missing package points at its header line",
       "    Updating crates.io index\nerror: no matching package named `foo` found\nlocation searched: "
       "registry `crates-io`\n   Compiling y\nrequired by package `s v0.1.0 (/w)`\n",
       "no matching package named `foo` found\nlocation searched: registry `crates-io`\nrequired by package `s "
       "v0.1.0 (/w)`",
       4},
      {"a name in no given line gives no span", "error: no matching package named `bar` found\n",
       "no matching package named `bar` found", 0},
      {"no package name", "error: could not compile `s` (bin \"s_x\") due to 1 previous error\n",
       "could not compile `s` (bin \"s_x\") due to 1 previous error", 0},
      {"colours removed, error: repeated and carriage returns",
       "\x1b[1m\x1b[31merror\x1b[0m\x1b[1m: error: error: no matching package named `foo` found\x1b[0m\r\n"
       "  candidate versions found which didn't match: 1.0.0\r\n",
       "no matching package named `foo` found\n  candidate versions found which didn't match: 1.0.0", 4},
      {"indented error line and progress lines skipped after it",
       "  error[E0463]: can't find crate for `foo`\n      Compiling foo\n  Updating index\n  the end  \n",
       "error[E0463]: can't find crate for `foo`\n  the end", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto summary = summarize_cargo_error(c.stderr_text, header);
    ASSERT_EQ(summary.has_value(), c.message.has_value());
    if (!summary) continue;
    EXPECT_EQ(summary->message, *c.message);
    EXPECT_EQ(summary->source, DiagnosticSource::Engine);
    EXPECT_EQ(summary->level, Severity::Error);
    EXPECT_FALSE(summary->code);
    EXPECT_FALSE(summary->rendered);
    EXPECT_FALSE(summary->generated);
    EXPECT_TRUE(summary->children.empty());
    if (c.line == 0) {
      EXPECT_TRUE(summary->spans.empty());
    } else {
      ASSERT_EQ(summary->spans.size(), 1u);
      EXPECT_EQ(summary->spans[0], (DiagnosticSpan{.file = std::nullopt,
                                                   .line_start = c.line,
                                                   .col_start = 1,
                                                   .line_end = c.line,
                                                   .col_end = 1,
                                                   .primary = true,
                                                   .label = std::nullopt,
                                                   .replacement = std::nullopt,
                                                   .applicability = std::nullopt,
                                                   .generated = false}));
    }
  }
}

TEST(CargoErrorSummary, OnlyTheGivenLinesArePositionsNotTheScriptCode) {
  // The script's code mentions foo too, but only header lines are given.
  const std::vector<ScriptLine> header = {{1, "//! [dependencies]"}, {2, "//! serde = \"1\""}};
  const auto summary = summarize_cargo_error("error: no matching package named `foo` found\n", header);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->spans.empty());
}

TEST(LossyUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},                            // cut short: one replacement
      {"\xe2\x82" "x", "\xef\xbf\xbd" "x"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace zephrin::core
