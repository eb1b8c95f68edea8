// The dispatcher's frame around every tool: the catalogue look-up, the window gate, the order of the
// checks, each tool's own service and handler, and what it hands the services (lines moved into the
// merged script, bounded counts).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "agent/tools/catalogue.h"
#include "agent/tools/dispatcher.h"
#include "core/async/runtime.h"
#include "core/json/json_parse.h"
#include "core/script/script_size.h"
#include "tests/support/file_text.h"
#include "tests/support/rust_test_home.h"
#include "tests/support/temp_dir.h"

namespace zephrin::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Records what the tools hand it and answers with fixed results.
class FakeServices : public CodeIntel, public CrateSearch, public WindowLink {
 public:
  // Each of these four holds the last request of its kind and stays empty until a handler reaches
  // the service, so a test can tell "not asked" from "asked with these values". A later call
  // overwrites the earlier request.
  std::optional<CompleteRequest> completed;
  std::optional<HoverRequest> hovered;
  std::optional<CrateSearchRequest> searched;
  std::optional<ConfirmRequest> asked;
  // Returned by is_listening(). With false the window is attached but does not answer, which the
  // dispatcher has to treat like having no window.
  bool listening = true;
  // The user's answer to every question put through confirm_action.
  bool allow = true;
  /// The operations asked of it, in order.
  std::vector<std::string> calls;

  // The request is taken by value, so the coroutine's frame owns it. The answer is an empty result
  // because the tests look at the request that arrived, not at the completions.
  PendingToolResult<CompleteResult> complete(CompleteRequest r, CancellationToken) override {
    calls.push_back("complete");
    completed = r;
    co_return CompleteResult{};
  }
  PendingToolResult<HoverResult> hover(HoverRequest r, CancellationToken) override {
    calls.push_back("hover");
    hovered = r;
    // The word "docs" is a marker that the routing test looks for under "contents", to show that
    // the service's answer got back to the caller.
    co_return HoverResult{"docs"};
  }
  PendingToolResult<CrateSearchResult> search(CrateSearchRequest r, CancellationToken) override {
    calls.push_back("search");
    searched = r;
    co_return CrateSearchResult{};
  }
  // Not entered in `calls`: the gate may ask this at any time, and the tests compare `calls` with
  // the operations a tool asks for.
  bool is_listening() override { return listening; }
  void set_client_info(std::string, std::string) override {}
  PendingToolResult<ListTabsResult> list_tabs(CancellationToken) override {
    calls.push_back("list_tabs");
    co_return ListTabsResult{};
  }
  PendingToolResult<OpenScriptInfo> get_open_script(GetOpenScriptRequest, CancellationToken) override {
    calls.push_back("get_open_script");
    co_return OpenScriptInfo{};
  }
  PendingToolResult<OpenScriptInfo> open_script(OpenScriptRequest, CancellationToken) override {
    calls.push_back("open_script");
    co_return OpenScriptInfo{};
  }
  PendingToolResult<SetScriptResult> set_open_script(SetOpenScriptRequest, CancellationToken) override {
    calls.push_back("set_open_script");
    co_return SetScriptResult{};
  }
  PendingToolResult<WindowRunResult> run_open_script(RunOpenScriptRequest, CancellationToken) override {
    calls.push_back("run_open_script");
    co_return WindowRunResult{};
  }
  PendingToolResult<AgentOutput> get_last_output(GetLastOutputRequest, CancellationToken) override {
    calls.push_back("get_last_output");
    AgentOutput output;
    // Sets the window's answer apart from the host's own, which reports 200000 in the tests below.
    output.char_limit = 42;
    co_return output;
  }
  // Keeps a fixed order: record the question, wait, cancel if asked to, then answer. The question
  // is therefore on record even when the call ends in a cancel.
  PendingToolResult<ConfirmResult> confirm_action(ConfirmRequest r, CancellationToken token) override {
    calls.push_back("confirm_action");
    asked = r;
    if (answer_delay.count() > 0) {
      // The timer runs on the coroutine's own executor and suspends it, so no thread is blocked
      // while the user "thinks". With no delay set the timer is skipped and the answer comes at
      // once.
      core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, answer_delay);
      co_await timer.async_wait(core::async::use_awaitable);
    }
    // The agent gives up just as the user says yes.
    if (cancel_on_answer) token.cancel();
    co_return ConfirmResult{allow};
  }
  /// How long the user takes to answer.
  std::chrono::milliseconds answer_delay{0};
  bool cancel_on_answer = false;
};

// Members are built in the order written and destroyed in reverse. The directory has to come first
// because both engines put their home in it, and the fake has to precede the host that uses it.
// The runtime comes last, so it goes before the hosts whose calls it ran.
class Dispatcher : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // A host with no service attached. Tools that need none still work on it, and no window can be
  // asked for a confirmation.
  std::shared_ptr<ToolHost> bare_ = std::make_shared<ToolHost>(
      "zephrin-mcp", "mcp7", std::make_shared<core::Engine>(dir_.path() / "home", core::Settings{}));
  std::shared_ptr<FakeServices> fake_ = std::make_shared<FakeServices>();
  // One fake plays all three services, so everything the tools ask lands in a single list in the
  // order it was asked. The lambda is called on the spot, which lets the host be completed within
  // the member's initialiser.
  std::shared_ptr<ToolHost> served_ = [this] {
    auto host = std::make_shared<ToolHost>("zephrin-mcp", "mcp8",
                                           std::make_shared<core::Engine>(dir_.path() / "home", core::Settings{}));
    host->code_intel = fake_;
    host->crate_search = fake_;
    host->window = fake_;
    return host;
  }();
  core::async::Runtime runtime_{2};

  // Runs the coroutine to its end before returning, so a test can inspect the fake and the disk
  // right after. Every call gets a fresh cancellation token.
  ToolResult<Json> call(const std::shared_ptr<ToolHost>& host, const std::string& name, Json args) {
    return runtime_.block_on(dispatch_tool_call(host, name, std::move(args), {}));
  }
};

TEST_F(Dispatcher, UnknownNamesAndTheWindowGate) {
  // Differences in case, a leading space and a trailing space all make a name unknown, and the
  // error has to carry the name exactly as it was sent.
  for (const char* name : {"Run_script", " run_script", "run_script ", "nope"})
    EXPECT_EQ(call(bare_, name, Json::object()).error(), ToolError::unknown_tool(name));
  const std::string no_window(
      "No Zephrin window is attached. Start Zephrin (the desktop app) and use the MCP server's --attach mode; this "
      "tool acts on the window you can see.");
  // A tab id of the wrong type serves as a probe: whichever error comes back tells which check ran
  // first.
  const Json bad_tab = {{"tab_id", 5}};
  EXPECT_EQ(call(bare_, "get_open_script", bad_tab).error(), ToolError::unsupported(no_window));
  fake_->listening = false;
  EXPECT_EQ(call(served_, "get_open_script", bad_tab).error(), ToolError::unsupported(no_window));
  fake_->listening = true;
  // The same arguments now get past the gate, so the complaint is about the tab id.
  EXPECT_EQ(call(served_, "get_open_script", bad_tab).error().kind, ToolError::Kind::InvalidArguments);
  // JSON null stands in for an argument object where a tool requires no argument.
  EXPECT_TRUE(call(served_, "list_tabs", nullptr));
}

TEST_F(Dispatcher, ServicesComeBeforeArgumentChecks) {
  // The arguments are wrong as well, a number for `crates`, but the missing service has to be what
  // the caller hears about.
  EXPECT_EQ(call(bare_, "complete", {{"crates", 5}}).error().display(),
            "complete is not available: rust-analyzer is not running in this host.");
  EXPECT_EQ(call(bare_, "crate_search", {{"query", " "}}).error().display(),
            "crate_search is not available: the crate index is not running in this host.");
  // With the service present, the blank query that went unmentioned above is now the error.
  EXPECT_EQ(call(served_, "crate_search", {{"query", " "}}).error(),
            tool_arg_error("crate_search", "'query' must not be empty"));
  // run_script needs no service, so even the bare host gets as far as its arguments. White space
  // alone counts as empty code.
  EXPECT_EQ(call(bare_, "run_script", {{"code", " \n\t"}}).error(),
            tool_arg_error("run_script", "'code' must not be empty"));
}

/// A tool as a call sees it: the service it cannot go without and the refusal when that is
/// missing, arguments it reads, and what its own handler does with them on a host with every
/// service (whose window listens and refuses every question): the operations it asks of the
/// services, in order, and its answer.
struct ToolCase {
  std::string name;
  ToolService needs;
  // Left empty where `needs` is None. No host lists None among what it lacks, so the text is not
  // compared for those tools.
  std::string missing;
  Json args;
  std::vector<std::string> calls;
  // Receives the whole result, so a case can demand success, one exact error or the value of a
  // single field.
  std::function<void(const ToolResult<Json>&)> answered;
};

// The order of the list is part of what is tested: it has to be the order of the catalogue. The
// paths under `dir` are named here but not created, so that a later check can show that nothing
// was written to them.
std::vector<ToolCase> tool_cases(const fs::path& dir) {
  const std::string analyzer_gone = " is not available: rust-analyzer is not running in this host.";
  const std::string no_window =
      "No Zephrin window is attached. Start Zephrin (the desktop app) and use the MCP server's --attach mode; this "
      "tool acts on the window you can see.";
  const Json at_cursor = {{"code", "let a = 1;"}, {"line", 1}, {"column", 5}};
  const auto ok = [](const ToolResult<Json>& r) { EXPECT_TRUE(r) << r.error().display(); };
  // Returns a check that holds its own copy of the expected error. The check runs long after this
  // function has returned, so a captured reference would dangle.
  const auto refused = [](ToolError expected) {
    return [expected](const ToolResult<Json>& r) {
      // Ends the check on an unexpected success, since the next line reads the error, which a
      // successful result does not have. It prints the answer instead.
      ASSERT_FALSE(r) << r->dump();
      EXPECT_EQ(r.error(), expected) << r.error().display();
    };
  };
  const auto answers_with = [](std::string key, Json value) {
    return [key, value](const ToolResult<Json>& r) {
      ASSERT_TRUE(r) << r.error().display();
      // A missing key reads as null, so the comparison fails with the whole answer printed.
      EXPECT_EQ(r->value(key, Json()), value) << r->dump();
    };
  };
  const std::string folder = (dir / "export").string();
  const std::string exe = (dir / "bin" / "tool").string();
  // The arguments are chosen to keep the run short. Blank code stops run_script and check_script
  // before a build, and the refused question stops export_project and build_app. format_script
  // does its real work. get_last_output needs no service, yet on a host with a listening window it
  // is the window that answers.
  return {
      {"run_script",
       ToolService::None,
       "",
       {{"code", " "}},
       {},
       refused(tool_arg_error("run_script", "'code' must not be empty"))},
      {"check_script",
       ToolService::None,
       "",
       {{"code", " "}},
       {},
       refused(tool_arg_error("check_script", "'code' must not be empty"))},
      {"complete", ToolService::CodeIntel, "complete" + analyzer_gone, at_cursor, {"complete"}, ok},
      {"hover",
       ToolService::CodeIntel,
       "hover" + analyzer_gone,
       at_cursor,
       {"hover"},
       answers_with("contents", "docs")},
      // The real rustfmt.
      {"format_script", ToolService::None, "", {{"code", "let a=1;"}}, {}, answers_with("code", "let a = 1;")},
      {"crate_search",
       ToolService::CrateSearch,
       "crate_search is not available: the crate index is not running in this host.",
       {{"query", "serde"}},
       {"search"},
       ok},
      {"get_last_output", ToolService::None, "", nullptr, {"get_last_output"}, answers_with("char_limit", 42)},
      {"metrics_summary",
       ToolService::None,
       "",
       nullptr,
       {},
       answers_with("metrics",
                    Json::parse(R"([{"event":"run.total","count":1,"p50_ms":5.0,"p95_ms":5.0,"max_ms":5.0}])"))},
      {"read_app_log", ToolService::None, "", nullptr, {}, answers_with("text", "routed")},
      {"export_project",
       ToolService::None,
       "",
       {{"code", "let x = 1;\n"}, {"output_folder", folder}},
       {"confirm_action"},
       refused(ToolError::declined("Write a Cargo project made from this script into '" + folder + "'."))},
      {"build_app",
       ToolService::None,
       "",
       {{"code", "let x = 1;"}, {"output_exe", exe}},
       {"confirm_action"},
       refused(ToolError::declined("Build a release exe from this script and write it to '" + exe +
                                   "'. This runs cargo on this computer."))},
      {"list_tabs", ToolService::Window, no_window, nullptr, {"list_tabs"}, ok},
      {"get_open_script", ToolService::Window, no_window, {{"tab_id", "t1"}}, {"get_open_script"}, ok},
      {"open_script", ToolService::Window, no_window, {{"code", "let a = 1;"}}, {"open_script"}, ok},
      {"set_open_script", ToolService::Window, no_window, {{"code", "let a = 1;"}}, {"set_open_script"}, ok},
      {"run_open_script", ToolService::Window, no_window, {{"timeout_s", 5}}, {"run_open_script"}, ok},
  };
}

class DispatcherRoutes : public Dispatcher {
 protected:
  // Built after the base class, so the temporary directory its paths are made from already exists.
  std::vector<ToolCase> cases_ = tool_cases(dir_.path());

  /// A host with every service but `lacking`, each answered by `fake`.
  std::shared_ptr<ToolHost> host_lacking(ToolService lacking, std::shared_ptr<FakeServices> fake) {
    auto host = std::make_shared<ToolHost>("zephrin-mcp", "mcp9",
                                           std::make_shared<core::Engine>(dir_.path() / "home", core::Settings{}));
    // At most one of the three conditions is false. With None all three hold and the host gets
    // every service, which is how the host with the silent window is made.
    if (lacking != ToolService::CodeIntel) host->code_intel = fake;
    if (lacking != ToolService::CrateSearch) host->crate_search = fake;
    if (lacking != ToolService::Window) host->window = fake;
    return host;
  }
};

TEST_F(DispatcherRoutes, TheCasesAreTheCatalogue) {
  std::vector<std::string> listed;
  for (const ToolDef& tool : TOOL_CATALOGUE) listed.emplace_back(tool.name);
  std::vector<std::string> cased;
  for (const ToolCase& tool : cases_) cased.push_back(tool.name);
  // Compares names and order. A tool added to the catalogue without a case fails here, which
  // matters because the two tests below walk the cases and would pass over it.
  EXPECT_EQ(cased, listed);
}

TEST_F(DispatcherRoutes, EachToolWithoutItsServiceIsRefusedBeforeItsArgumentsAreRead) {
  // A second fake, so that `fake_` goes on listening in the other hosts and each can be checked
  // for calls on its own.
  auto deaf = std::make_shared<FakeServices>();
  deaf->listening = false;
  const struct {
    std::string what;
    std::shared_ptr<ToolHost> host;
    // What counts as missing, not what is unset: the host with the silent window has one attached
    // and still lists Window here.
    std::vector<ToolService> lacks;
  } hosts[] = {
      {"without rust-analyzer", host_lacking(ToolService::CodeIntel, fake_), {ToolService::CodeIntel}},
      {"without the crate index", host_lacking(ToolService::CrateSearch, fake_), {ToolService::CrateSearch}},
      {"without a window", host_lacking(ToolService::Window, fake_), {ToolService::Window}},
      {"with a window that does not listen", host_lacking(ToolService::None, deaf), {ToolService::Window}},
      {"without any service", bare_, {ToolService::CodeIntel, ToolService::CrateSearch, ToolService::Window}},
  };
  for (const ToolCase& tool : cases_) {
    for (const auto& host : hosts) {
      // No tool reads an array: past the gate, every call fails on its arguments.
      auto result = call(host.host, tool.name, Json::array());
      ASSERT_FALSE(result) << tool.name << " " << host.what;
      const std::string seen = tool.name + " " + host.what + ": " + result.error().display();
      // A tool that needs nothing is in no host's list, so it takes the second branch on all five
      // hosts. complete, for example, is refused for its service on the first and last host and
      // for its arguments on the other three.
      if (std::ranges::find(host.lacks, tool.needs) != host.lacks.end()) {
        EXPECT_EQ(result.error(), ToolError::unsupported(tool.missing)) << seen;
      } else {
        EXPECT_EQ(result.error().kind, ToolError::Kind::InvalidArguments) << seen;
        EXPECT_EQ(result.error().tool, tool.name) << seen;
      }
    }
  }
  // Neither fake was asked for an operation in any of these calls, whether the gate or the
  // arguments stopped them.
  EXPECT_EQ(fake_->calls, std::vector<std::string>{});
  EXPECT_EQ(deaf->calls, std::vector<std::string>{});
}

TEST_F(DispatcherRoutes, AHostWithEveryServiceRunsEachToolsOwnHandler) {
  // The log and the metrics file have to exist before the loop, because read_app_log and
  // metrics_summary read them from the home. The log's last line feed is not part of the expected
  // answer. The single run of 5 ms gives a count of 1 and makes p50, p95 and max all 5.0.
  test::write_file(dir_ / "home" / "logs" / "zephrin-mcp.2026-12-16.log", "routed\n");
  test::write_file(dir_ / "home" / "logs" / "metrics-2026-12-16.jsonl", "{\"event\":\"run.total\",\"ms\":5}\n");
  // Makes export_project and build_app end at the question, so the loop starts no release build.
  fake_->allow = false;
  for (const ToolCase& tool : cases_) {
    SCOPED_TRACE(tool.name);
    // The fake is shared by all cases, so the list is emptied before each to leave only this
    // tool's operations in it.
    fake_->calls.clear();
    tool.answered(call(served_, tool.name, tool.args));
    EXPECT_EQ(fake_->calls, tool.calls);
  }
  EXPECT_FALSE(fs::exists(dir_ / "export"));
  EXPECT_FALSE(fs::exists(dir_ / "bin"));
}

TEST_F(Dispatcher, AnalyzerLinesMoveIntoTheMergedScript) {
  struct Case {
    std::string code;
    std::uint32_t line;
    // Absent and zero are different cases: without a count 50 is sent, 0 is raised to 1, and 500
    // is cut to 200.
    std::optional<std::uint64_t> max_items;
    std::uint32_t sent_line;
    std::uint64_t sent_items;
  } cases[] = {
      {"let a = 1;\nlet b = 2;\nlet c = a.", 3, std::nullopt, 7, 50},
      {"let a = 1;", 0, 0, 1, 1},
      {"let a = 1;", 1, 500, 5, 200},
  };
  for (const auto& c : cases) {
    Json args = {{"code", c.code}, {"line", c.line}, {"column", 9}, {"crates", {{"serde_json", "1"}}}};
    // The key is added only when the case has a number, so that the first case really tests the
    // default.
    if (c.max_items) args["max_items"] = *c.max_items;
    ASSERT_TRUE(call(served_, "complete", args));
    EXPECT_EQ(fake_->completed->line, c.sent_line) << c.line;
    EXPECT_EQ(fake_->completed->column, 9u);
    EXPECT_EQ(fake_->completed->max_items, c.sent_items);
    // The crates are now in the code's header, so the request must not carry them a second time.
    EXPECT_FALSE(fake_->completed->crates);
    EXPECT_TRUE(fake_->completed->code.starts_with("//!")) << fake_->completed->code;
  }
  // Inside the client's own header a line stays.
  ASSERT_TRUE(call(served_, "hover",
                   {{"code", "//! note\nlet a = 1;"}, {"line", 1}, {"column", 1}, {"crates", {{"serde_json", "1"}}}}));
  EXPECT_EQ(fake_->hovered->line, 1u);

  ASSERT_TRUE(call(served_, "crate_search", {{"query", "  serde"}, {"take", 80}}));
  // The query is passed on with its leading spaces. Only a query of nothing but white space is
  // refused.
  EXPECT_EQ(fake_->searched->query, "  serde");
  // The 80 asked for is cut to the upper bound of 50.
  EXPECT_EQ(fake_->searched->take, 50u);
}

TEST_F(Dispatcher, LastOutputComesFromAListeningWindow) {
  // 42 is the fake's own limit, so the answer came from the window although this host could have
  // given one itself.
  EXPECT_EQ(call(served_, "get_last_output", nullptr).value()["char_limit"], 42);
  fake_->listening = false;
  // With the window silent, the call does not fail but falls back to the host's own last output,
  // recognisable by its limit of 200000.
  EXPECT_EQ(call(served_, "get_last_output", {{"max_chars", 10}}).value()["char_limit"], 200000);
}

TEST_F(Dispatcher, ADeclinedExportWritesNothing) {
  const fs::path folder = dir_ / "out";
  fake_->allow = false;
  auto declined = call(served_, "export_project", {{"code", "let x = 1;\n"}, {"output_folder", folder.string()}});
  // The error repeats the question put to the user, so the agent learns which action was declined.
  EXPECT_EQ(declined.error(),
            ToolError::declined("Write a Cargo project made from this script into '" + folder.string() + "'."));
  EXPECT_FALSE(fs::exists(folder));
  // Stops the test if no question was recorded, since the next lines dereference it.
  ASSERT_TRUE(fake_->asked);
  EXPECT_EQ(fake_->asked->tool, "export_project");
  // The code ends in a line feed and counts as one line. The build below sends the same statement
  // without a line feed and also counts as one. The plural is part of the fixed text.
  EXPECT_EQ(fake_->asked->detail_label, "Script to export (1 lines)");
  EXPECT_EQ(fake_->asked->detail, "let x = 1;\n");

  // Clears the export's question, so that what is read next can only be the one from build_app.
  fake_->asked.reset();
  const fs::path exe = dir_ / "bin" / "tool";
  EXPECT_EQ(call(served_, "build_app", {{"code", "let x = 1;"}, {"output_exe", exe.string()}}).error().kind,
            ToolError::Kind::Declined);
  EXPECT_EQ(fake_->asked->detail_label, "Script to build (1 lines)");
  // Not even the folder of the target is created before the user has agreed.
  EXPECT_FALSE(fs::exists(exe.parent_path()));

  // A window that stopped listening is not asked.
  fake_->asked.reset();
  fake_->listening = false;
  // `allow` is still false, so this export could not succeed if the window were asked. Success
  // means that a silent window leaves the tool to go ahead without a confirmation.
  ASSERT_TRUE(call(served_, "export_project", {{"code", "let x = 1;\n"}, {"output_folder", folder.string()}}));
  EXPECT_FALSE(fake_->asked);
  EXPECT_TRUE(fs::exists(folder / "src" / "main.rs"));
}

// rustc needs about a gigabyte per MiB of statements: code past what a script file may hold is
// refused before anything is built.
TEST_F(Dispatcher, CodeLargerThanAScriptFileIsRefusedUnbuilt) {
  // Ten characters of code plus spaces up to the full limit, so the text is ten bytes too long.
  // The padding is valid Rust, which leaves the size as the only reason to refuse it.
  const std::string code = "let x = 1;" + std::string(core::kMaxScriptBytes, ' ');
  const fs::path out = dir_ / "out";
  const struct {
    const char* tool;
    Json args;
  } cases[] = {
      {"run_script", {{"code", code}}},
      {"check_script", {{"code", code}}},
      {"export_project", {{"code", code}, {"output_folder", out.string()}}},
      {"build_app", {{"code", code}, {"output_exe", (out / "tool").string()}}},
  };
  // The bare host has no window, so export_project and build_app cannot stop at a question, and
  // the size check alone has to keep them from writing.
  for (const auto& c : cases) {
    EXPECT_EQ(call(bare_, c.tool, c.args).error().display(),
              tool_arg_error(c.tool, "'code' is larger than the limit of 4 MiB").display());
  }
  EXPECT_FALSE(fs::exists(out));
}

// A number past the range of a double reads as an infinity, which a manifest would take as `inf`:
// anywhere in the arguments, a field's own or deep in a crates table, it is refused by its path
// before anything is written or asked of a service.
TEST_F(Dispatcher, AnInfinityAnywhereInTheArgumentsIsRefusedByItsPath) {
  const fs::path out = dir_ / "out";
  // The arguments are put together as JSON text because the infinity has to come out of the
  // parser, as it would for a client's message; 1e400 is beyond the largest double, about 1.8e308.
  const std::string code = R"("code": "let a = 1;")";
  const struct {
    const char* tool;
    std::string args;
    // Where the number sits: keys are joined by dots and array positions are counted from zero, so
    // the second entry of `features` is "crates.rand.features[1]". Minus infinity is refused just
    // as infinity is.
    const char* path;
  } cases[] = {
      {"run_script", "{" + code + R"(, "crates": {"serde": {"version": 1e400}}})", "crates.serde.version"},
      {"check_script", "{" + code + R"(, "crates": {"serde": {"version": -1e400}}})", "crates.serde.version"},
      {"run_script", "{" + code + R"(, "crates": {"rand": {"version": "0.8", "features": ["std", 1e999]}}})",
       "crates.rand.features[1]"},
      {"export_project", "{" + code + R"(, "output_folder": ")" + out.string() + R"(", "crates": {"a": -1e400}})",
       "crates.a"},
      {"complete", "{" + code + R"(, "line": 1, "column": 1, "crates": {"serde": {"version": 1e400}}})",
       "crates.serde.version"},
      {"run_script", "{" + code + R"(, "timeout_s": 1e400})", "timeout_s"},
      {"check_script", "{" + code + R"(, "later": {"more": [1, {"x": -1e400}]}})", "later.more[1].x"},
  };
  for (const auto& c : cases) {
    auto args = core::json::parse_json(c.args, core::json::kDefaultMaxDepth);
    // Parsing itself has to succeed. The refusal is the dispatcher's task, since only there is the
    // tool known that the error names.
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(
        call(served_, c.tool, std::move(*args)).error(),
        tool_arg_error(c.tool, std::string("'") + c.path + "' must be a number within the range of a 64-bit float"))
        << c.args;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "home" / "work")) << "a crate set was written for cargo";
  EXPECT_FALSE(fs::exists(out));
  // The host has every service, so `complete` could have reached the analyzer and the export could
  // have asked the user. The empty list shows that the numbers are checked before either.
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_FALSE(fake_->completed);
}

// A folder that passes as an earlier export, with its src a link elsewhere: the export is refused
// before it writes anything, here or where the link leads.
TEST_F(Dispatcher, ARefusedExportWritesNothing) {
  const fs::path folder = dir_ / "earlier";
  const fs::path elsewhere = dir_ / "elsewhere";
  const std::string old_main = "// Exported from Zephrin (old). Script line N is line N + 2 of this file.\n";
  test::write_file(elsewhere / "main.rs", old_main);
  test::write_file(folder / "Cargo.toml", "old manifest");
  // Comes after the manifest is written, because making a link does not create the folder it goes
  // into. The link's target already holds a main.rs, which an export that followed the link would
  // overwrite.
  fs::create_directory_symlink(elsewhere, folder / "src");
  auto refused = call(bare_, "export_project", {{"code", "let x = 1;\n"}, {"output_folder", folder.string()}});
  ASSERT_FALSE(refused);
  // The link does lead to a directory, but the export does not follow it and reports the system's
  // "not a directory" error for `src` itself.
  EXPECT_EQ(refused.error(), ToolError::failed((folder / "src").string() + ": Not a directory (os error 20)"));
  EXPECT_EQ(test::read_file(folder / "Cargo.toml"), "old manifest");
  EXPECT_EQ(test::read_file(elsewhere / "main.rs"), old_main);
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before comparing.
  // Exactly these two must be left, which also rules out a temporary file that was not removed.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{"Cargo.toml", "src"}));
}

// The system would cut a path at a NUL and write to what comes before it.
TEST_F(Dispatcher, APathHoldingANulWritesNothingAtItsStart) {
  const fs::path folder = dir_ / "out";
  // The explicit length of 3 is needed, as a string built from the literal alone would end at the
  // NUL. Cut at that point the path would be the `out` folder, which is why that folder is checked
  // for afterwards.
  auto refused = call(bare_, "export_project",
                      {{"code", "let x = 1;\n"}, {"output_folder", folder.string() + std::string("\0/x", 3)}});
  EXPECT_EQ(refused.error(),
            tool_arg_error("export_project", "'output_folder' holds a NUL character, which no file name can hold"));
  EXPECT_FALSE(fs::exists(folder));
  // One NUL at the very end is enough for a refusal, although the path before it would be a usable
  // target.
  EXPECT_EQ(call(bare_, "build_app", {{"code", "let x = 1;"}, {"output_exe", (dir_ / "tool").string() + '\0'}}).error(),
            tool_arg_error("build_app", "'output_exe' holds a NUL character, which no file name can hold"));
}

TEST_F(Dispatcher, BuildAppRefusesTargetsThatAreNotPrograms) {
  const fs::path data = dir_ / ".bashrc";
  std::filesystem::create_directories(dir_.path());
  { std::ofstream(data) << "export PATH\n"; }
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  const fs::path link = dir_ / "link";
  // Leads to a real program and is refused all the same: replacing the target must not go through
  // a link.
  fs::create_symlink("/bin/true", link);
  const fs::path fifo = dir_ / "fifo";
  // The mode includes the execute bit, so permissions alone would let it pass as a program. Its
  // type has to be looked at without opening it, since opening a FIFO for reading waits for a
  // writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
  const fs::path link_to_fifo = dir_ / "link-to-fifo";
  fs::create_symlink(fifo, link_to_fifo);
  for (const fs::path& target : {data, folder, link, fifo, link_to_fifo}) {
    auto refused = call(bare_, "build_app", {{"code", "let x = 1;"}, {"output_exe", target.string()}});
    ASSERT_FALSE(refused) << target;
    EXPECT_NE(refused.error().display().find("exists and is not a program"), std::string::npos)
        << refused.error().display();
  }
  // A path that ends in a slash has no file name, and a bare name, as in the next call, has no
  // folder to start from. Each gets its own message.
  EXPECT_EQ(call(bare_, "build_app", {{"code", "let x = 1;"}, {"output_exe", "/tmp/"}}).error(),
            tool_arg_error("build_app", "'output_exe' must name a program file, such as /home/me/bin/my-tool"));
  EXPECT_EQ(call(bare_, "build_app", {{"code", "let x = 1;"}, {"output_exe", "tool"}}).error(),
            tool_arg_error("build_app", "'output_exe' must be a full path such as /home/me/projects/my-tool"));
}

// A program file that holds the code sent is the script the agent read from it: building would
// replace it with the program. Refused before the user is asked, the file left as it was; a program
// holding other text is still replaced once the user agrees.
TEST_F(Dispatcher, BuildAppRefusesTheScriptsOwnFile) {
  // Starts with a `#!` line, so the same file can be both a script and something the system can
  // run. That is how a script can come to stand at the path of a program.
  const std::string script = "#!/usr/bin/env zephrin_cli run\nprintln!(\"kept\");\n";
  const fs::path file = dir_ / "tool";
  // A case that gets as far as the question ends as Declined, so every case fails and the kind of
  // error tells which check stopped it.
  fake_->allow = false;
  const struct {
    std::string on_disk;
    std::string sent;
    bool refused;
  } cases[] = {
      {script, script, true},
      {script, script.substr(0, script.size() - 1), true},  // the code sent without its last line feed
      {script + "\n\n", script, true},
      {script, "println!(\"kept\");\n", false},
      {"#!/bin/sh\necho old\n", script, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_disk + " | " + c.sent);
    test::write_file(file, c.on_disk);
    // Gives the file its execute bit, so that it can count as a program and is not turned away by
    // the check for other kinds of file.
    fs::permissions(file, fs::perms::owner_all);
    // Without this a question left from an earlier case would make a refused case look as if the
    // user had been asked.
    fake_->asked.reset();
    auto result = call(served_, "build_app", {{"code", c.sent}, {"output_exe", file.string()}});
    ASSERT_FALSE(result);
    if (c.refused) {
      EXPECT_EQ(result.error(), ToolError::failed("'" + file.string() +
                                                  "' is the script itself; build_app would replace it with the "
                                                  "program. Choose a new path."));
      EXPECT_FALSE(fake_->asked);
    } else {
      EXPECT_EQ(result.error().kind, ToolError::Kind::Declined);
    }
    // Holds for both outcomes: neither the refusal nor the declined question may touch the file.
    EXPECT_EQ(test::read_file(file), c.on_disk);
  }
}

/// The tools that build and run, against the real toolchain.
class DispatcherOnToolchain : public ::testing::Test {
 protected:
  // Has to come before the host, whose engine is made from it.
  test::RustTestHome rust_;
  std::shared_ptr<FakeServices> window_ = std::make_shared<FakeServices>();
  std::shared_ptr<ToolHost> host_ = [this] {
    auto host = std::make_shared<ToolHost>("zephrin-mcp", "mcp26dispatch", rust_.make_engine());
    host->window = window_;
    return host;
  }();
  core::async::Runtime runtime_{2};

  // The token is fresh unless a test passes one, so a cancel in one call does not carry over into
  // the next.
  ToolResult<Json> call(const std::string& name, Json args, CancellationToken token = {}) {
    return runtime_.block_on(dispatch_tool_call(host_, name, std::move(args), std::move(token)));
  }
};

TEST_F(DispatcherOnToolchain, RunScriptHandsItsArgumentsInputAndProfileToTheRun) {
  // The script prints what reached it: its arguments without the program's name, all of its
  // standard input, and the profile as seen through debug_assertions.
  const std::string code =
      "use std::io::Read;\n"
      "let args: Vec<String> = std::env::args().skip(1).collect();\n"
      "let mut input = String::new();\n"
      "std::io::stdin().read_to_string(&mut input)?;\n"
      "println!(\"{:?} {:?} {}\", args, input, if cfg!(debug_assertions) { \"debug\" } else { \"release\" });\n";
  const struct {
    Json extra;
    std::string printed;
  } cases[] = {
      {Json{{"args", {"a b", "-c"}}, {"stdin", "line one\nline two"}, {"release", true}},
       "[\"a b\", \"-c\"] \"line one\\nline two\" release\n"},
      {Json::object(), "[] \"\" debug\n"},
  };
  for (const auto& c : cases) {
    Json args = c.extra;
    args["code"] = code;
    auto result = call("run_script", args);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["status"], "success") << result->dump();
    std::string printed;
    // Joins the standard output from all text segments, because the test does not rely on the text
    // arriving in one piece.
    for (const auto& segment : (*result)["output"]["segments"])
      if (segment["kind"] == "text" && segment["stream"] == "stdout") printed += segment["text"].get<std::string>();
    EXPECT_EQ(printed, c.printed) << c.extra.dump();
  }
}

TEST_F(DispatcherOnToolchain, BuildAppTimesTheBuildNotTheUsersAnswerAndReportsACancelAsCancelled) {
  // The release build goes to the shared target, like every test build.
  std::filesystem::create_directories(rust_.home() / "exports" / "timed-tool");
  // Has to be in place before the first build. The folder bears the name passed as `name` below,
  // so the export made for that name finds this link as its target directory.
  std::filesystem::create_symlink(test::shared_test_target(), rust_.home() / "exports" / "timed-tool" / "target");
  const fs::path exe = rust_.temp() / "bin" / "timed-tool";
  const Json args = {{"code", "println!(\"built\");"}, {"output_exe", exe.string()}, {"name", "timed-tool"}};

  // The window cancels the token it was handed and still answers yes. The call has to end as
  // Cancelled, not as declined or as a failed build, and must leave no program behind.
  window_->cancel_on_answer = true;
  auto cancelled = call("build_app", args);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ToolError::Kind::Cancelled) << cancelled.error().display();
  EXPECT_FALSE(fs::exists(exe));

  window_->cancel_on_answer = false;
  window_->answer_delay = 1500ms;
  // Taken before the call, so the measured span covers the wait for the answer as well as the
  // build.
  const auto start = std::chrono::steady_clock::now();
  auto built = call("build_app", args);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_TRUE(fs::exists(exe));
  const auto elapsed = (*built)["elapsed_ms"].get<std::int64_t>();
  // The whole call lasts at least the 1500 ms of waiting plus the build. If it took 4000 ms, the
  // reported time may be 2500 ms at most; a clock started before the question would report nearly
  // 4000 and fail.
  EXPECT_LE(elapsed + window_->answer_delay.count(), whole.count()) << "the wait for the user is not build time";
}

}  // namespace
}  // namespace zephrin::agent
