/*
 * Checks how an argument list becomes either a command to carry out or an early end with an exit
 * code and text. Most cases call parse_command_line in process: the tables hold arguments without
 * the program name, line() puts it in front, and exit_of and command_of unwrap the expected
 * alternative of the result, recording a failure when the other came back. The last case starts
 * the built program as a child instead, so that its real streams and exit code are compared, and
 * the home folder is looked for afterwards.
 */
#include "cli/cli_command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "core/platform/command.h"
#include "core/version.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::cli {
namespace {

// Takes its argument by value, so the insertion changes a copy and the caller's table row stays as
// written for the trace output and for reuse.
std::vector<std::string> line(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/zephrin_cli");
  return args;
}

// A fatal ASSERT cannot be used in a function that returns a value, so the wrong alternative is
// recorded with ADD_FAILURE and a default ParseExit lets the caller go on.
ParseExit exit_of(const std::vector<std::string>& args) {
  auto outcome = parse_command_line(line(args));
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "parsed as a command";
  return {};
}

// The MetricsCommand returned at the end only fills the return type. It would compare equal in a
// row that expects metrics, so it is the recorded failure, not the comparison, that fails the test
// there.
CliCommand command_of(const std::vector<std::string>& args) {
  auto outcome = parse_command_line(line(args));
  if (auto* command = std::get_if<CliCommand>(&outcome)) return *command;
  ADD_FAILURE() << "ended: " << std::get<ParseExit>(outcome).err;
  return MetricsCommand{};
}

// `expected` is compared as a whole, so a row also pins the options it does not mention: they must
// keep the values written in it.
struct Accepted {
  std::vector<std::string> args;
  CliCommand expected;
};

TEST(CommandLine, AcceptedLinesGiveTheirCommand) {
  // The first "--" ends the options and is dropped, while a later one belongs to the script: `-- x
  // -- y` gives {"x", "--", "y"}. A timeout of zero is accepted and differs from none at all: "+0"
  // gives 0.0, a missing option std::nullopt. Exponents count too, so "1e3" is 1000.0.
  const std::vector<Accepted> cases = {
      {{"run", "a.rs"}, RunCommand{"a.rs", false, std::nullopt, false, {}}},
      {{"run", "a.rs", "--", "a", "-b", "--c"}, RunCommand{"a.rs", false, std::nullopt, false, {"a", "-b", "--c"}}},
      {{"run", "a.rs", "--"}, RunCommand{"a.rs", false, std::nullopt, false, {}}},
      {{"run", "a.rs", "--", "x", "--", "y"}, RunCommand{"a.rs", false, std::nullopt, false, {"x", "--", "y"}}},
      {{"run", "--json", "a.rs", "--release"}, RunCommand{"a.rs", true, std::nullopt, true, {}}},
      {{"run", "a.rs", "--timeout", "2.5"}, RunCommand{"a.rs", false, 2.5, false, {}}},
      {{"run", "a.rs", "--timeout=1e3"}, RunCommand{"a.rs", false, 1000.0, false, {}}},
      {{"run", "a.rs", "--timeout", "+0"}, RunCommand{"a.rs", false, 0.0, false, {}}},
      {{"run", "a.rs", "--timeout", ".5", "--", "--timeout"}, RunCommand{"a.rs", false, 0.5, false, {"--timeout"}}},
      {{"run", "dir/with space.rs"}, RunCommand{"dir/with space.rs", false, std::nullopt, false, {}}},
      {{"test", "t.rs", "--release", "--json"}, TestCommand{"t.rs", true, true}},
      {{"check", "--clippy", "c.rs"}, CheckCommand{"c.rs", true, false}},
      {{"fmt", "f.rs", "--write"}, FmtCommand{"f.rs", true}},
      {{"export", "e.rs", "out"}, ExportCommand{"e.rs", "out"}},
      {{"build", "b.rs", "out/prog"}, BuildCommand{"b.rs", "out/prog"}},
      {{"metrics"}, MetricsCommand{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(command_of(c.args), c.expected);
  }
}

TEST(CommandLine, PathsAndArgumentsAreTakenAsBytes) {
  // A file name need not be UTF-8; script arguments must be.
  const std::string latin1 = "caf\xe9.rs";
  // In UTF-8 the byte 0xE9 must be followed by continuation bytes, and "." is not one, so this
  // name is invalid text. Comparing native() shows that the bytes arrive unchanged.
  EXPECT_EQ(std::get<RunCommand>(command_of({"run", latin1})).file.native(), latin1);
  const auto bad = exit_of({"run", "a.rs", "--", "\xff"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("UTF-8"), std::string::npos) << bad.err;
  EXPECT_EQ(exit_of({"run", "a.rs", "--timeout", "\xff"}).code, 2);
}

// Also covers help and version, which end with code 0. `args` again leaves out the program name.
struct Refused {
  std::vector<std::string> args;
  int code;
  bool on_stdout;    // the text goes to standard output (else standard error)
  std::string part;  // a piece of that text
};

TEST(CommandLine, HelpVersionAndUsageErrorsEndWithTheirCode) {
  // `run -- a.rs` lacks its FILE because what follows the separator does not count as one. "1e400"
  // is a well-formed number beyond the range of double, so it gets the same range message as
  // "inf", whereas "0x10" is refused as a literal.
  const std::vector<Refused> cases = {
      {{}, 2, false, "Usage: zephrin_cli"},
      {{"--help"}, 0, true, "Build and run Zephrin scripts from the command line"},
      {{"-h"}, 0, true, "metrics"},
      {{"--version"}, 0, true, std::string("zephrin-cli ") + core::kVersion + "\n"},
      {{"-V"}, 0, true, std::string("zephrin-cli ") + core::kVersion + "\n"},
      {{"help"}, 0, true, "p50 / p95 / max of every recorded timing"},
      {{"help", "run"}, 0, true, "--timeout TIMEOUT"},
      {{"run", "--help"}, 0, true, "Arguments passed to the script"},
      {{"run", "--version"}, 2, false, "error:"},
      {{"run", "a.rs", "-V"}, 2, false, "-V"},
      {{"run"}, 2, false, "FILE"},
      {{"run", ""}, 2, false, "a value is required for '<FILE>' but none was supplied"},
      {{"run", "a.rs", "b.rs"}, 2, false, "'b.rs'"},
      {{"run", "--", "a.rs"}, 2, false, "FILE"},
      {{"run", "a.rs", "--timeout", "abc"},
       2,
       false,
       "invalid value 'abc' for '--timeout <TIMEOUT>': invalid float literal"},
      {{"run", "a.rs", "--timeout", ""}, 2, false, "cannot parse float from empty string"},
      {{"run", "a.rs", "--timeout="}, 2, false, "cannot parse float from empty string"},
      {{"run", "a.rs", "--timeout", "1", "--timeout", "2"}, 2, false, "--timeout"},
      {{"run", "a.rs", "--timeout=-1"}, 2, false, "finite, non-negative"},
      {{"run", "a.rs", "--timeout", "inf"}, 2, false, "finite, non-negative"},
      {{"run", "a.rs", "--timeout", "-Infinity"}, 2, false, "finite, non-negative"},
      {{"run", "a.rs", "--timeout", "NaN"}, 2, false, "finite, non-negative"},
      {{"run", "a.rs", "--timeout", "1e400"}, 2, false, "finite, non-negative"},
      {{"run", "a.rs", "--timeout", "0x10"}, 2, false, "invalid float literal"},
      {{"run", "a.rs", "--timeout"}, 2, false, "--timeout"},
      {{"run", "a.rs", "--release", "--release"}, 2, false, "--release"},
      {{"run", "a.rs", "--rel"}, 2, false, "--rel"},
      {{"export", "e.rs"}, 2, false, "DIR"},
      {{"export", "e.rs", ""}, 2, false, "'<DIR>'"},
      {{"build", "b.rs", "out", "more"}, 2, false, "not expected: more"},
      {{"metrics", "x"}, 2, false, "not expected: x"},
      {{"rnu", "a.rs"}, 2, false, "unrecognized subcommand 'rnu'"},
      {{"help", "rnu"}, 2, false, "'rnu'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParseExit exit = exit_of(c.args);
    EXPECT_EQ(exit.code, c.code);
    const std::string& text = c.on_stdout ? exit.out : exit.err;
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
    // The other stream must stay empty, so that help can be piped and errors never mix with
    // output.
    EXPECT_TRUE((c.on_stdout ? exit.err : exit.out).empty());
    // The empty command line also ends with 2, but is held only to the text in its own row.
    if (c.code == 2 && !c.args.empty()) {
      EXPECT_NE(exit.err.find("Usage:"), std::string::npos) << exit.err;
      EXPECT_NE(exit.err.find("--help"), std::string::npos) << exit.err;
    }
  }
}

// A flag takes no value, whatever the value says: "--json=false" must not run in text mode.
TEST(CommandLine, EveryFlagGivenAValueIsAUsageError) {
  // Each row must start with the subcommand and end with the flag, because the loop reads them
  // with front() and back().
  const std::vector<std::vector<std::string>> flags = {
      {"run", "a.rs", "--release"}, {"run", "a.rs", "--json"},     {"test", "t.rs", "--release"},
      {"test", "t.rs", "--json"},   {"check", "c.rs", "--clippy"}, {"check", "c.rs", "--json"},
      {"fmt", "f.rs", "--write"},
  };
  // Copied rather than referenced, since the last argument is overwritten below.
  for (auto args : flags) {
    SCOPED_TRACE(testing::PrintToString(args));
    // Saved before the loop so that every round starts from the bare flag: "--json" becomes
    // "--json=false", then "--json=true", not "--json=false=true".
    const std::string flag = args.back();
    command_of(args);  // the flag alone is taken
    // The empty string stands for "--json=", which counts as giving a value too.
    for (const std::string value : {"false", "true", "yes", "no", "0", ""}) {
      SCOPED_TRACE(value);
      args.back() = flag + "=" + value;
      const ParseExit exit = exit_of(args);
      EXPECT_EQ(exit.code, 2);
      EXPECT_NE(exit.err.find("unexpected value '" + value + "' for '" + flag + "'"), std::string::npos) << exit.err;
      EXPECT_NE(exit.err.find("Usage: zephrin_cli " + args.front()), std::string::npos) << exit.err;
      EXPECT_TRUE(exit.out.empty());
    }
  }
  // After "--" the same text is the script's own argument.
  const CliCommand command = command_of({"run", "a.rs", "--", "--json=false"});
  // The pointer refers into `command`, which therefore has to be a named local that outlives it.
  const auto* run = std::get_if<RunCommand>(&command);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->args, std::vector<std::string>{"--json=false"});
  EXPECT_FALSE(run->json);
}

TEST(CommandLine, RunUsageShowsArgumentsAfterTheSeparator) {
  const ParseExit help = exit_of({"help", "run"});
  EXPECT_NE(help.out.find("Usage: zephrin_cli run [OPTIONS] FILE [-- ARGS...]"), std::string::npos) << help.out;
  // The pieces are searched for separately, so their order and spacing may change, but each must
  // appear unbroken.
  for (const char* part :
       {"--release", "Build with optimizations", "--json",
        "Print one JSON object with the result instead of streaming text", "Kill the script after this many seconds"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

// The built program answers these itself, on the right stream, before touching the home folder.
TEST(CommandLine, TheProgramEndsWithTheParsersCodeAndLeavesTheHomeAlone) {
  test::TempDir temp;
  // Only a path: nothing here creates the folder, so finding it at the end would mean that a child
  // did.
  const auto home = temp / "home";
  // Set for the test process itself, as the commands below carry no environment of their own.
  test::ScopedEnv env("ZEPHRIN_HOME", home.string());
  const std::string program = std::string(ZEPHRIN_BINARY_DIR) + "/cli/zephrin_cli";
  // An empty part is a stricter demand than a filled one: that stream must then be exactly empty.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_part, err_part;
  };
  const std::vector<Case> cases = {
      {{}, 2, "", "Subcommands:"},      {{"--version"}, 0, std::string("zephrin-cli ") + core::kVersion + "\n", ""},
      {{"help", "run"}, 0, "FILE", ""}, {{"run", "a.rs", "--timeout", "nan"}, 2, "", "invalid value 'nan'"},
      {{"rnu"}, 2, "", "rnu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    core::platform::Command command;
    command.program = program;
    command.args = c.args;
    const auto [code, signal, out, err] = test::run_child(command);
    EXPECT_EQ(code, c.code);
    if (c.out_part.empty()) EXPECT_EQ(out, "");
    else EXPECT_NE(out.find(c.out_part), std::string::npos) << out;
    if (c.err_part.empty()) EXPECT_EQ(err, "");
    else EXPECT_NE(err.find(c.err_part), std::string::npos) << err;
  }
  // Checked once after the loop, so it covers every row.
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace zephrin::cli
