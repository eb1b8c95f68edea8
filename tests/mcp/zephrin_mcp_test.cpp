// The zephrin_mcp program from outside: its command line, its introduction in both protocol eras,
// and how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/version.h"
#include "tests/mcp/toy_connection.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {
namespace {

// Compared whole with the server's answer in both the handshake test and the stateless test, so a
// change of wording in the server has to be repeated here character for character.
const std::string kInstructions =
    "Zephrin runs Rust scripts. run_script builds and runs a script (statements or a full program, with "
    "`crates` for dependencies) and returns console text, dump() records, diagnostics with line numbers in "
    "your code, and timings. check_script / format_script / export_project / build_app work on the same "
    "code. When Zephrin's window is running and this server was started with --attach, the window tools "
    "(list_tabs, get_open_script, open_script, set_open_script, run_open_script) appear; they act on the "
    "tab the user is looking at and the user is asked before anything is changed or run.";

/// Runs the program with `args` and no input.
ChildOutcome run_with(const std::vector<std::string>& args, const std::filesystem::path& home) {
  return ChildProcess(zephrin_mcp_program(), args, {{"ZEPHRIN_HOME", home.string()}}).finish();
}

// The same home path goes to each run here. The test only names it and does not create it, so the
// last check can tell whether one of the runs made the folder.
TEST(ZephrinMcpCommandLine, HelpVersionAndUsageErrorsTouchNothing) {
  TempDir dir;
  auto home = dir / "home";
  ChildOutcome help = run_with({"--help"}, home);
  EXPECT_EQ(help.code, 0);
  for (const char* text : {"Zephrin's MCP server (stdio)", "--attach", "Print help", "Print version",
                           "Also drive the running Zephrin window (open, edit and run its tabs). Without a window "
                           "this is still headless"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  EXPECT_EQ(run_with({"-h"}, home).code, 0);

  ChildOutcome version = run_with({"--version"}, home);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("zephrin-mcp ") + core::kVersion + "\n");
  EXPECT_EQ(run_with({"-V"}, home).out, std::string("zephrin-mcp ") + core::kVersion + "\n");

  // `--attach` takes no value, whether joined with `=` or as the next argument, and may not be
  // given twice. `--att` shows that a shortened option is not completed to the full one.
  const std::vector<std::string> bad[] = {{"--bogus"},    {"stray"},           {"--attach=true"},
                                          {"--attach=1"}, {"--attach", "yes"}, {"--attach", "--attach"},
                                          {"--att"}};
  for (const auto& args : bad) {
    ChildOutcome r = run_with(args, home);
    // A usage error exits with 2, which keeps it apart from the 1 of a server that could not
    // start; the usage text goes to stderr and stdout stays empty.
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("Usage: zephrin-mcp"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(home)) << "the home folder was touched";
}

TEST(ZephrinMcpLifecycle, InputEndingBeforeAnyRequestIsAnError) {
  TempDir dir;
  ChildOutcome r = run_with({}, dir / "home");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: could not start the MCP service\n\nCaused by:\n"
            "    the client closed the connection before its first request (initialize)\n");
  EXPECT_TRUE(r.out.empty());
}

// Started with a standard stream closed (`<&-`, `>&-`): the server reads or writes the null device,
// never a file it opens later such as its log.
TEST(ZephrinMcpLifecycle, ClosedStandardStreamsNeverReachTheLog) {
  struct Case {
    const char* closed;
    int code;
    const char* err;
  };
  // A server without input reads end of file from the null device, the same as a client that left
  // without asking, hence 1. A server without output still reads both requests, its answers
  // vanish, and it ends normally with 0.
  const Case cases[] = {
      {"<&-", 1,
       "Error: could not start the MCP service\n\nCaused by:\n"
       "    the client closed the connection before its first request (initialize)\n"},
      {">&-", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed);
    TempDir dir;
    // The program path follows the command string, so the shell sees it as `$0` and it needs no
    // quoting of its own. `exec` replaces the shell, which makes the exit code and the streams
    // checked below the server's.
    ChildProcess server("/bin/sh", {"-c", std::string("exec \"$0\" ") + c.closed, zephrin_mcp_program()},
                        {{"ZEPHRIN_HOME", (dir / "home").string()}});
    // Refused by the shell's closed input in the first case.
    (void)server.write_line(initialize_request("2025-06-18").dump());
    (void)server.write_line(request(1, "ping").dump());
    const ChildOutcome r = server.finish();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    std::string log;
    // This iterator throws when the folder is missing, so the check below cannot pass just because
    // there was no log folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "home" / "logs")) log += read_file(entry.path());
    // A newly opened file gets the lowest free descriptor. If 0 or 1 were left closed, the log
    // could land there and the server's answers, which carry `jsonrpc`, would be written into it.
    EXPECT_EQ(log.find("jsonrpc"), std::string::npos) << log;
  }
}

TEST(ZephrinMcpLifecycle, IntroducesItselfInTheHandshakeAndEndsWithExitZero) {
  TempDir dir;
  auto home = dir / "home";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--attach"}}) {
    ServerConnection server(zephrin_mcp_program(), args, {{"ZEPHRIN_HOME", home.string()}});
    J answer = server.initialize("2025-06-18");
    ASSERT_TRUE(answer.contains("result")) << server.last_raw();
    EXPECT_EQ(answer["result"], (J{{"protocolVersion", "2025-06-18"},
                                   {"capabilities", {{"tools", {{"listChanged", true}}}}},
                                   {"serverInfo", {{"name", "zephrin-mcp"}, {"version", core::kVersion}}},
                                   {"instructions", kInstructions}}));
    J listed = server.call(request(1, "tools/list"));
    ASSERT_TRUE(listed.contains("result")) << server.last_raw();
    EXPECT_EQ(listed["result"]["tools"].size(), 11u) << "no window listens";
    // The name differs from `run_script` only in the case of its first letter, so this shows that
    // names are matched exactly. The answer is a JSON-RPC error and not a tool result.
    J unknown = server.call(request(2, "tools/call", {{"name", "Run_script"}, {"arguments", J::object()}}));
    EXPECT_EQ(unknown["error"], (J{{"code", -32602}, {"message", "unknown tool 'Run_script'"}}));
    EXPECT_EQ(server.finish(), 0);
    EXPECT_TRUE(server.rest().empty());
    EXPECT_EQ(server.child().err(), "") << "nothing may go to stderr";
  }
  // Logging went to the home folder, not to a console stream.
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(home / "logs")) log += read_file(entry.path());
  EXPECT_NE(log.find("zephrin-mcp starting"), std::string::npos) << log;
  EXPECT_NE(log.find("client initialized"), std::string::npos) << log;
  EXPECT_NE(log.find("zephrin-mcp stopping"), std::string::npos) << log;
  EXPECT_NE(log.find("Closed"), std::string::npos) << log;
}

// A stand-in cargo that records its start and then builds until it is ended.
constexpr std::string_view kEndlessCargo = R"sh(#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls"
exec sleep 120
)sh";

TEST(ZephrinMcpLifecycle, APreWarmStillBuildingAtTheEndLogsThatItWasCancelled) {
  TempDir dir;
  const auto home = dir / "home";
  const auto bin = dir / "cargo-home" / "bin";
  write_file(bin / "cargo", kEndlessCargo);
  std::filesystem::permissions(bin / "cargo", std::filesystem::perms::owner_all);
  ServerConnection server(zephrin_mcp_program(), {},
                          {{"ZEPHRIN_HOME", home.string()}, {"CARGO_HOME", (dir / "cargo-home").string()}});
  ASSERT_TRUE(server.initialize()["result"].is_object()) << server.last_raw();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The script writes `calls` before it sleeps, so once the file exists the build is known to be
  // running. Ending the server earlier could miss the case under test.
  while (!std::filesystem::exists(bin / "calls") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(bin / "calls")) << "the pre-warm never started cargo";
  EXPECT_EQ(server.finish(), 0);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(home / "logs"))
    if (entry.path().filename().string().starts_with("zephrin-mcp.")) log += read_file(entry.path());
  const auto stopping = log.find("zephrin-mcp stopping");
  ASSERT_NE(stopping, std::string::npos) << log;
  // The search begins at the stopping line, so a cancellation logged before the shutdown would not
  // count.
  EXPECT_NE(log.find("pre-warm was cancelled", stopping), std::string::npos) << log;
}

// No `initialize` is sent: each request brings its own `_meta` instead, and the first one is
// already answered.
TEST(ZephrinMcpLifecycle, IntroducesItselfStatelessly) {
  TempDir dir;
  ServerConnection server(zephrin_mcp_program(), {}, {{"ZEPHRIN_HOME", (dir / "home").string()}});
  J discover = server.call(request("d", "server/discover", {{"_meta", stateless_meta()}}));
  ASSERT_TRUE(discover.contains("result")) << server.last_raw();
  EXPECT_EQ(discover["result"]["supportedVersions"], J::array({"2026-07-28"}));
  EXPECT_EQ(discover["result"]["capabilities"], (J{{"tools", {{"listChanged", true}}}}));
  EXPECT_EQ(discover["result"]["instructions"], kInstructions);
  EXPECT_EQ(discover["result"]["_meta"]["io.modelcontextprotocol/serverInfo"],
            (J{{"name", "zephrin-mcp"}, {"version", core::kVersion}}));
  J list = server.call(request(1, "tools/list", {{"_meta", stateless_meta()}}));
  EXPECT_EQ(list["result"]["tools"].size(), 11u);
  // With the long tool list taken out, the rest can be compared whole, so an added or lost member
  // is noticed. The size has to be checked first.
  list["result"].erase("tools");
  EXPECT_EQ(list["result"], (J{{"ttlMs", 0}, {"cacheScope", "private"}, {"resultType", "complete"}}));
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace zephrin::test
