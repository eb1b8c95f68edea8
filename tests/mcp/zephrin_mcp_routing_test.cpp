// What zephrin_mcp answers without a window: the listing, the routing of each method, tool failures
// as results, and a server killed mid-run that leaves no process of the run behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/mcp/toy_connection.h"
#include "tests/support/file_text.h"
#include "tests/support/rust_test_home.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;

// The order counts, since the listing is compared with this index by index.
const std::vector<std::string> kEleven = {"run_script",    "check_script",   "complete",        "hover",
                                          "format_script", "crate_search",   "get_last_output", "metrics_summary",
                                          "read_app_log",  "export_project", "build_app"};

TEST(ZephrinMcpListing, ElevenToolsInCatalogueOrderWithTheirAnnotations) {
  TempDir dir;
  // Runs once plain and once with --attach: asking for a window that is not there must not alter
  // the list. The home inside the temporary directory keeps the user's own settings and logs out
  // of the test.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--attach"}}) {
    ServerConnection server(zephrin_mcp_program(), args, {{"ZEPHRIN_HOME", (dir / "home").string()}});
    server.initialize();
    // The cursor is sent to show that it has no effect; the list comes as one page, hence no
    // nextCursor.
    J tools = server.call(request(1, "tools/list", {{"cursor", "ignored"}}))["result"];
    EXPECT_FALSE(tools.contains("nextCursor"));
    // An ASSERT, because the loop below indexes the answer by the expected size.
    ASSERT_EQ(tools["tools"].size(), kEleven.size());
    for (std::size_t i = 0; i < kEleven.size(); ++i) {
      const J& tool = tools["tools"][i];
      EXPECT_EQ(tool["name"], kEleven[i]);
      std::vector<std::string> keys;
      for (const auto& [key, value] : tool.items()) keys.push_back(key);
      // Sorted so that only the set of keys matters. The comparison is exact, so a new field on a
      // tool fails here until it is added to the list.
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(keys, (std::vector<std::string>{"annotations", "description", "inputSchema", "name", "outputSchema"}))
          << kEleven[i];
      const bool read_only =
          kEleven[i] == "get_last_output" || kEleven[i] == "metrics_summary" || kEleven[i] == "read_app_log";
      // Compared whole: a read-only tool must also carry openWorldHint, and the others must carry
      // nothing besides readOnlyHint.
      const J annotations =
          read_only ? J{{"readOnlyHint", true}, {"openWorldHint", false}} : J{{"readOnlyHint", false}};
      EXPECT_EQ(tool["annotations"], annotations) << kEleven[i];
    }
    EXPECT_EQ(server.finish(), 0);
  }
}

TEST(ZephrinMcpRouting, EachMethodReachesItsAnswer) {
  TempDir dir;
  ServerConnection server(zephrin_mcp_program(), {}, {{"ZEPHRIN_HOME", (dir / "home").string()}});
  server.initialize();
  // Has to match the server's wording, as it is compared with the start of the tool's answer and
  // searched for in the log further down.
  const std::string no_window =
      "No Zephrin window is attached. Start Zephrin (the desktop app) and use the MCP server's --attach mode; this "
      "tool acts on the window you can see.";
  // With neither expectation set, any result passes. The cases separate a name that is unknown,
  // such as "read_app_log " with its trailing space, which is a JSON-RPC error, from a known tool
  // that fails, which is a result with isError. The list_tabs tool belongs to the second kind
  // although the listing leaves it out.
  struct Case {
    std::string method;
    J params;
    std::optional<int> error_code;          // a JSON-RPC error, else a result
    std::optional<std::string> tool_error;  // a tool result marked as an error, with this text prefix
  } cases[] = {
      {"prompts/list", nullptr, std::nullopt, std::nullopt},
      {"resources/list", nullptr, std::nullopt, std::nullopt},
      {"prompts/get", {{"name", "x"}}, -32601, std::nullopt},
      {"logging/setLevel", {{"level", "info"}}, -32601, std::nullopt},
      {"no/such/method", nullptr, -32601, std::nullopt},
      {"tools/call", {{"name", "read_app_log "}}, -32602, std::nullopt},
      {"tools/call", {{"name", "list_tabs"}, {"arguments", {{"tab_id", 5}}}}, std::nullopt, no_window},
      {"tools/call", {{"name", "run_script"}}, std::nullopt, "invalid arguments for run_script: "},
      {"tools/call",
       {{"name", "run_script"}, {"arguments", {{"code", " \n"}}}},
       std::nullopt,
       "invalid arguments for run_script: 'code' must not be empty"},
      {"tools/call",
       {{"name", "complete"}, {"arguments", {{"crates", 5}}}},
       std::nullopt,
       "invalid arguments for complete: "},
  };
  int id = 10;
  for (const auto& c : cases) {
    // Null params are left out of the message by request(), so those cases also cover a request
    // with no params member.
    J answer = server.call(request(++id, c.method, c.params));
    const std::string what = c.method + " " + c.params.dump();
    if (c.error_code) {
      ASSERT_TRUE(answer.contains("error")) << what << ": " << server.last_raw();
      EXPECT_EQ(answer["error"]["code"], *c.error_code) << what;
      continue;
    }
    ASSERT_TRUE(answer.contains("result")) << what << ": " << server.last_raw();
    if (c.tool_error) {
      EXPECT_EQ(answer["result"]["isError"], true) << what;
      EXPECT_FALSE(answer["result"].contains("structuredContent")) << what;
      // Only the start is compared, because for some cases the reason that follows the colon is
      // not fixed here.
      EXPECT_TRUE(answer["result"]["content"][0]["text"].get<std::string>().starts_with(*c.tool_error))
          << what << ": " << answer.dump();
    }
  }
  // A call without arguments reads as an empty object.
  J last = server.call(request(++id, "tools/call", {{"name", "get_last_output"}}));
  // nlohmann::json keeps object keys sorted, so this comparison cannot see their order. The
  // comparison of the raw text after it is what pins the order down.
  EXPECT_EQ(last["result"]["structuredContent"], (J{{"segments", J::array()},
                                                    {"truncated", false},
                                                    {"total_segments", 0},
                                                    {"omitted_segments", 0},
                                                    {"char_limit", 200000}}));
  // The text is the same value, compact, keys in the record's order.
  EXPECT_EQ(last["result"]["content"][0]["text"],
            "{\"segments\":[],\"truncated\":false,\"total_segments\":0,\"omitted_segments\":0,\"char_limit\":200000}");
  // The logs are read only after the server has exited, when it can add nothing more to them.
  EXPECT_EQ(server.finish(), 0);

  std::string log;
  for (const auto& entry : fs::directory_iterator(dir / "home" / "logs")) log += read_file(entry.path());
  EXPECT_NE(log.find("tool failed tool=list_tabs error=" + no_window), std::string::npos) << log;
  EXPECT_EQ(log.find("tool failed tool=read_app_log "), std::string::npos) << "an unknown tool is not a tool failure";
}

// A number past the range of a double is valid JSON: the request is answered under its id, and a
// field that holds one is refused by name rather than bounded quietly.
TEST(ZephrinMcpRouting, ANumberPastADoubleIsReadAndRefusedInTheFieldThatHoldsIt) {
  TempDir dir;
  ServerConnection server(zephrin_mcp_program(), {}, {{"ZEPHRIN_HOME", (dir / "home").string()}});
  server.initialize();
  // Sent as raw text because J cannot carry the number: its parser rejects 1e400 as out of range,
  // and an infinity would be dumped as null.
  server.send_raw(R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"n":1e400}})");
  EXPECT_EQ(server.next(), (J{{"jsonrpc", "2.0"}, {"id", 5}, {"result", J::object()}})) << server.last_raw();
  // Each entry continues the message right after "name": and closes its own arguments object. The
  // third writes its number without an exponent, as 1 followed by 400 zeros, which is past the
  // largest double of about 1.8e308 just as 1e400 is.
  const std::pair<std::string, std::string> calls[] = {
      {R"("run_script","arguments":{"code":"let a = 1;","timeout_s":1e400})",
       "invalid arguments for run_script: 'timeout_s' must be a number within the range of a 64-bit float"},
      {R"("hover","arguments":{"code":"let a = 1;","line":-1e400,"column":1})",
       "invalid arguments for hover: 'line' must be a number within the range of a 64-bit float"},
      {R"("metrics_summary","arguments":{"days":1)" + std::string(400, '0') + "}",
       "invalid arguments for metrics_summary: 'days' must be a number within the range of a 64-bit float"},
  };
  int id = 20;
  for (const auto& [call, text] : calls) {
    // The two closing braces end params and then the message itself.
    server.send_raw(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"tools/call","params":{"name":)" +
                    call + "}}");
    J answer = server.next();
    // The id shows that the request was parsed and answered as itself, not turned down as
    // unreadable JSON.
    EXPECT_EQ(answer["id"], id) << server.last_raw();
    EXPECT_EQ(answer["result"]["isError"], true) << server.last_raw();
    EXPECT_EQ(answer["result"]["content"][0]["text"], text) << server.last_raw();
  }
  EXPECT_EQ(server.finish(), 0);
}

TEST(ZephrinMcpRouting, LongOutsideValuesAreQuotedByTheirStartInAnswersAndLog) {
  TempDir dir;
  ServerConnection server(zephrin_mcp_program(), {}, {{"ZEPHRIN_HOME", (dir / "home").string()}});
  server.initialize();
  // 4u << 20 is 4,194,304 characters, far beyond the 200 that may be quoted.
  const std::string long_name(4u << 20, 'q');
  const std::string start = std::string(200, 'q') + "...";
  J unknown = server.call(request(2, "tools/call", {{"name", long_name}}));
  // Failure messages are cut to 500 characters here, so a server that does echo the name cannot
  // flood the test output.
  ASSERT_TRUE(unknown.contains("error")) << server.last_raw().substr(0, 500);
  EXPECT_EQ(unknown["error"]["message"], "unknown tool '" + start + "'");
  J bad_crate = server.call(request(
      3, "tools/call",
      {{"name", "run_script"}, {"arguments", {{"code", "let a = 1;"}, {"crates", {{"q " + long_name, "1"}}}}}}));
  ASSERT_TRUE(bad_crate.contains("result")) << server.last_raw().substr(0, 500);
  // The quoted 200 characters include the leading "q " of the crate name, which leaves 198 of the
  // repeated letter before the dots.
  EXPECT_EQ(bad_crate["result"]["content"][0]["text"],
            "invalid arguments for crates: 'q " + std::string(198, 'q') + "...' is not a crate name");
  EXPECT_EQ(server.finish(), 0);

  std::uintmax_t logged = 0;
  for (const auto& entry : fs::directory_iterator(dir / "home" / "logs")) logged += fs::file_size(entry.path());
  // The limit is 65,536 bytes. A single unshortened copy of the name is 64 times that, so one slip
  // anywhere in the log is enough to fail.
  EXPECT_LT(logged, std::uintmax_t{64} << 10) << "bytes of log";
}

// A log far too large to be read before a ping arrives: the ping is answered first, since the
// reading does not hold up the connection's other requests.
TEST(ZephrinMcpRouting, APingIsAnsweredWhileALogIsBeingRead) {
  TempDir dir;
  const fs::path huge = dir / "home" / "logs" / "zephrin-cli.2026-12-16.log";
  write_file(huge, "\n");
  fs::resize_file(huge, std::uintmax_t{1} << 40);  // sparse: a terabyte of NULs on no disk space
  ServerConnection server(zephrin_mcp_program(), {}, {{"ZEPHRIN_HOME", (dir / "home").string()}});
  server.initialize();
  // Sent without waiting, so that the ping is already on its way while the log is being read.
  server.send(request(1, "tools/call", {{"name", "read_app_log"}, {"arguments", {{"app", "zephrin-cli"}}}}));
  const J answer = server.call(request(2, "ping"));
  // The next line must carry id 2; id 1 here would mean the log was answered first. The server is
  // then killed rather than finished, as an orderly end could have to wait for the huge read.
  EXPECT_EQ(answer.value("id", J()), 2) << "the ping waited for the log: " << server.last_raw();
  ::kill(server.child().pid(), SIGKILL);
}

// Reads the process state from /proc. A zombie counts as dead, since its entry stays until its
// parent reaps it although it no longer runs.
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The command name stands in parentheses and may contain spaces or parentheses itself, so the
  // search runs from the end. In "7 (a) b) S 1" the last ')' is followed by a space and then the
  // state, S, which is why the state is read at close + 2.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ZephrinMcpLifecycle, KilledMidRunLeavesNoProcessOfTheRun) {
  RustTestHome rust;
  const fs::path pids_file = rust.temp() / "pids";
  ServerConnection server(zephrin_mcp_program(), {}, {{"ZEPHRIN_HOME", rust.home().string()}});
  server.initialize();
  // The script starts a child, records both process ids and then sleeps. Both sleeps last 300
  // seconds, far longer than the wait after the kill, so neither process can end by itself in time
  // to pass the test.
  const std::string code =
      "let child = std::process::Command::new(\"sleep\").arg(\"300\").spawn()?;\n"
      "std::fs::write(\"" +
      pids_file.string() +
      "\", format!(\"{} {}\\n\", std::process::id(), child.id()))?;\n"
      "std::thread::sleep(std::time::Duration::from_secs(300));\n";
  // Sent without reading an answer, because the run is still going when the server is killed.
  server.send(request(1, "tools/call", {{"name", "run_script"}, {"arguments", {{"code", code}}}}));
  std::string text;
  // Waits for the final newline and not just for the file, so a half-written pair of ids is not
  // parsed. The limit of five minutes is generous because the Rust code has to be built before it
  // runs.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
       !text.ends_with('\n') && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    text = fs::exists(pids_file) ? read_file(pids_file) : "";
  }
  ASSERT_TRUE(text.ends_with('\n')) << "the script never ran";
  pid_t script = 0, child = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &script, &child), 2);
  // Without this check, processes that had already gone would make the final expectations pass
  // while proving nothing.
  ASSERT_TRUE(alive(script) && alive(child));

  ::kill(server.child().pid(), SIGKILL);
  // SIGKILL cannot be caught, so the server gets no chance to clean up and the processes must go
  // by other means. That takes a moment, hence polling for up to ten seconds instead of a single
  // look.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((alive(script) || alive(child)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(script)) << "the script outlived its server";
  EXPECT_FALSE(alive(child)) << "the script's child outlived the server";
}

}  // namespace
}  // namespace zephrin::test
