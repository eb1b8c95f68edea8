// The pure steps of a cargo build: its command line and environment, the texts that trigger the
// linker fallback and the offline retry, and the success rule.
#include <gtest/gtest.h>

#include "core/cargo/cargo.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

using Args = std::vector<std::string>;

// Builds a job whose paths and bin name are fixed, so that a test varies only the command, the
// switches and the toolchain's name.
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
  // Puts the subcommand first, then the common arguments, then the extras. The whole list is
  // compared, so the order of the extras counts too: `--no-run`, then `--release`, then
  // `--offline`.
  auto with = [&](std::string sub, Args extra) {
    Args args{std::move(sub)};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // `use_lld` shows in the environment and never in the arguments: the first and third rows differ
  // in that switch yet expect the same list.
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
    // The second argument of `env_value` plays the value inherited from the parent process. It
    // comes back where the command leaves the variable alone, is replaced where the command sets
    // it, and gives nullopt where the command removes it.
    EXPECT_EQ(command.env_value("CARGO_TARGET_DIR", "inherited"), "/home/me/.zephrin/target");
    EXPECT_EQ(command.env_value("CARGO_TERM_PROGRESS_WHEN", "auto"), "never");
    // Off, a value from the user's environment is taken away rather than passed on.
    const auto linker = command.env_value("CARGO_TARGET_X86_64_PC_WINDOWS_MSVC_LINKER", "user-linker");
    EXPECT_EQ(linker, c.use_lld ? std::optional<std::string>("rust-lld.exe") : std::nullopt);
    EXPECT_EQ(command.env_value("RUSTUP_TOOLCHAIN", "inherited"), "inherited");
    // With no input cargo cannot wait for someone to type. The JSON messages arrive on stdout and
    // the readable lines on stderr, so both are piped.
    EXPECT_EQ(command.stdin_mode, platform::Stdio::Null);
    EXPECT_EQ(command.stdout_mode, platform::Stdio::Pipe);
    EXPECT_EQ(command.stderr_mode, platform::Stdio::Pipe);
  }
}

TEST(CargoCommandLine, ANamedToolchainReachesCargo) {
  const auto command = make_cargo_command(job_of(CargoCommand::Build, true, false, false, "nightly"));
  // The name travels in the environment, where it beats the inherited "stable"; the argument list
  // below holds no trace of it.
  EXPECT_EQ(command.env_value("RUSTUP_TOOLCHAIN", "stable"), "nightly");
  EXPECT_EQ(command.args, (Args{"build", "--bin", "s_demo", "--message-format=json-diagnostic-rendered-ansi",
                                "--color=always", "--release"}));
}

TEST(CargoRetryTests, LinkerFallbackAndNetworkFailureTexts) {
  struct Case {
    std::string_view text;
    bool lld, network;
  } cases[] = {
      {"error: linker `rust-lld.exe` not found", true, false},
      {"note: RUST-LLD could not be found on this system", true, false},
      {"error: rust-lld crashed", false, false},       // only one of the two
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
    // Needs both the linker's name and a phrase saying it was not found, in upper or lower case. A
    // crash of rust-lld or a missing `cc` meets only one half, so neither triggers the fallback.
    EXPECT_EQ(stderr_says_lld_missing(c.text), c.lld);
    // A failed download counts only together with a network cause such as a timeout or an
    // unresolved host. A failed registry query or an unresolved host is enough by itself.
    EXPECT_EQ(stderr_says_network_failure(c.text), c.network);
  }
}

TEST(CargoOutcomeRule, SuccessNeedsExitZeroAndNoFailedVerdict) {
  // Both values may be absent, with different effects: a missing verdict leaves the decision to
  // the exit code, so 0 succeeds, while a missing exit code fails even with a good verdict.
  struct Case {
    std::optional<std::int32_t> exit_code;
    std::optional<bool> verdict;
    bool succeeded;
  } cases[] = {
      {0, std::nullopt, true},     {0, true, true},          {0, false, false}, {101, true, false},
      {std::nullopt, true, false}, {1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    CargoOutcome outcome;
    outcome.exit_code = c.exit_code;
    outcome.messages.build_success = c.verdict;
    // The defaults serve the failure message only: -1 stands for no exit code, and a printed
    // verdict of 0 may also mean that there was none.
    EXPECT_EQ(build_succeeded(outcome), c.succeeded)
        << "exit " << c.exit_code.value_or(-1) << " verdict " << c.verdict.value_or(false);
  }
}

// One replacement covers the longest start of a sequence that could still have become valid. E2 82
// is such a start, so it gives one. C0 can start nothing, ED allows no A0 after it and F4 no 90,
// so there each byte is replaced by itself: two, three and four.
TEST(LossyUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  struct Case {
    // Some literals below are split because a `\x` escape takes in every hex digit that follows:
    // "\xffb" would be read as one oversized escape, not as FF and the letter b.
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // cut short: one replacement
      {"\xe2\x82"
       "x",
       "\xef\xbf\xbd"
       "x"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace zephrin::core
