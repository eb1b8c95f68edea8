// The client against a scripted stand-in for rust-analyzer: the handshake, server messages, the
// request paths, and the server's process from start to stop.
#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "lsp/document_uri.h"
#include "lsp/process_tasks.h"
#include "tests/lsp/lsp_test_support.h"
#include "tests/lsp/standin_fixture.h"
#include "tests/support/scoped_env.h"

namespace zephrin::lsp {
namespace {

using namespace std::chrono_literals;
using core::async::awaitable;
using core::log::Level;
using test::LogCapture;
using test::Standin;

// Both arguments are pasted into the text unescaped: `token` lands inside quotes and must need no
// JSON escaping, while `value` must itself be complete JSON, such as {"kind":"end"}.
Json progress_message(std::string token, std::string value) {
  return Json::parse(R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":")" + token + R"(","value":)" + value +
                     "}}");
}

// Wraps a message as a "send" step. Going through dump() puts the message on one line, whatever
// line breaks the test's literal had.
std::string step_send(const Json& message) { return R"({"send":)" + message.dump() + "}"; }

const char* kShutdownSteps = R"({"expect":"shutdown"},{"reply":null})";

TEST(StandinServer, HandshakeStatusAndServerRequests) {
  // The configuration request goes out before the reply to "initialize", so the client has to
  // answer server requests while its own handshake is still open. A "send" step does not change
  // which request was expected last, so the reply still belongs to "initialize". The Flycheck
  // progress begins and never ends, yet the client must become ready.
  const std::string steps =
      std::string(R"({"expect":"initialize"},)") +
      step_send(Json::parse(R"({"jsonrpc":"2.0","id":"cfg-1","method":"workspace/configuration",
                                "params":{"items":[{"section":"rust-analyzer.check.command"}]}})")) +
      "," +
      R"({"reply":{"capabilities":{"positionEncoding":"utf-8"},"serverInfo":{"name":"rust-analyzer"}}},
         {"expect":"initialized"},)" +
      step_send(progress_message("rustAnalyzer/Flycheck/0", R"({"kind":"begin","title":"cargo check"})")) + "," +
      step_send(progress_message("rustAnalyzer/Indexing", R"({"kind":"begin","title":"Indexing","percentage":10})")) +
      "," + step_send(progress_message("rustAnalyzer/Indexing", R"({"kind":"end"})")) + "," +
      step_send(Json::parse(
          R"({"jsonrpc":"2.0","method":"experimental/serverStatus","params":{"quiescent":true,"health":"ok"}})")) +
      "," + step_send(Json::parse(R"({"jsonrpc":"2.0","id":null,"method":"workspace/workspaceFolders"})")) + "," +
      step_send(Json::parse(R"({"jsonrpc":"2.0","id":7.5,"method":"textDocument/foo"})")) + "," +
      step_send(Json::parse(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",
                                "params":{"uri":"file:///x.rs","version":3,"diagnostics":[{"message":"m"}]}})")) +
      "," + kShutdownSteps;
  Standin standin(steps);
  // Taking the events empties the capture, so the count of warnings below covers this test alone.
  LogCapture::instance().take();
  test::run_async([&]() -> awaitable<void> {
    auto started = co_await test::start_server(standin.options());
    if (!started) co_return;
    auto& client = *started->client;
    EXPECT_FALSE(client.utf16);
    EXPECT_EQ(client.server_name, "rust-analyzer");
    // The scenario's serverInfo has a name but no version, unlike the one in kHandshakeSteps, and
    // the missing member must come through as no value.
    EXPECT_FALSE(client.server_version);
    EXPECT_TRUE(
        co_await test::state_reaches(client.state, [](const ServerState& s) { return s == ServerState::ready(); }));
    // The progress and status messages sent earlier must not show up in this queue: the first
    // event taken has to be the published diagnostics.
    auto event = co_await started->events.pop();
    if (event && std::holds_alternative<PublishDiagnostics>(*event)) {
      const auto& published = std::get<PublishDiagnostics>(*event);
      EXPECT_EQ(published.uri, "file:///x.rs");
      EXPECT_EQ(published.version, 3);
      EXPECT_EQ(published.diagnostics.size(), 1u);
    } else {
      ADD_FAILURE() << "no diagnostics";
    }
    // Text that is not UTF-8 is refused, not sent changed; the connection goes on.
    const auto refused = lsp_notify(*client.connection, "textDocument/didChange", Json("\xFF"));
    // A success is turned into Kind::Other, which fails the comparison, so error() is never called
    // on a result that holds none. The same pattern is used for the other expected failures.
    EXPECT_EQ(refused ? LspError::Kind::Other : refused.error().kind, LspError::Kind::UnexpectedReply);
    auto refused_request = co_await lsp_client_request(client, "textDocument/hover", Json("\xFF"), 5s, {});
    EXPECT_EQ(refused_request ? LspError::Kind::Other : refused_request.error().kind, LspError::Kind::UnexpectedReply);
    co_await lsp_shutdown_server(client);
    EXPECT_EQ(client.handler->current_state(), ServerState::stopped());
    EXPECT_TRUE(read_connection_flag(client));
  }());
  // Taken only after the coroutine has ended, so warnings logged during the stop are counted too.
  const auto logged = LogCapture::instance().take();
  EXPECT_EQ(test::count_level(logged, Level::Warn, "zephrin_lsp::client"), 0u) << "UTF-8 accepted, orderly stop";

  const auto received = standin.received();
  // An ASSERT, since the lines below index into the record and must not run on an empty one.
  ASSERT_GE(received.size(), 2u);
  // Ids count up from 1, and "initialize" takes the first. The next test writes ids by hand and
  // relies on this.
  EXPECT_EQ(received[0]["id"], 1);
  EXPECT_EQ(received[0]["method"], "initialize");
  EXPECT_EQ(received[0]["params"]["workspaceFolders"][0]["name"], standin.path().filename().string());
  EXPECT_EQ(standin.answer_to("cfg-1").value_or(Json())["result"], Json::array({"check"}));
  const auto folders = standin.answer_to(nullptr).value_or(Json());
  EXPECT_EQ(folders["result"][0]["uri"], path_to_file_uri(standin.path()));
  const auto unknown = standin.answer_to(7.5).value_or(Json());
  // JSON-RPC's "method not found": a request with an unknown method still gets an answer, so the
  // server is not left waiting.
  EXPECT_EQ(unknown["error"]["code"], -32601);
  const auto shutdown = standin.received("shutdown");
  ASSERT_EQ(shutdown.size(), 1u);
  // The member must be missing altogether; "params": null would fail here.
  EXPECT_FALSE(shutdown[0].contains("params"));
  EXPECT_EQ(standin.received("exit").size(), 1u);
  // Compared as whole text, so an added "id" or "params" would be noticed.
  EXPECT_EQ(standin.received("exit")[0].dump(), R"({"jsonrpc":"2.0","method":"exit"})");
}

// The scenario holds ids written by hand, so the order of the requests is fixed: initialize 1,
// hover 2, completion 3, signatureHelp 4, definition 5, references 6, implementation 7,
// typeDefinition 8, foldingRange 9, rename 10, documentSymbol 11. A request added in the middle
// shifts every later id, and the hand-written answers 5, 9, 10 and 11 would then miss their
// requests.
TEST(StandinServer, RequestsMeetTheirAnswersWhateverComesBack) {
  // Escapes such as \r\n are left for the JSON parser, which turns them into the real bytes of a
  // frame. The hand-made lengths must match their bodies, or the following frames are misread:
  // "not j" is 5 bytes, and 200 opening plus 200 closing brackets are 400. Those brackets nest 200
  // deep, past the limit of 128 that the log message names.
  const std::string steps = std::string(test::kHandshakeSteps) + "," +
                            R"({"expect":"textDocument/hover","as":"a"},{"expect":"textDocument/completion","as":"b"},
         {"reply":"B","to":"b"},{"reply":"A","to":"a"},
         {"expect":"textDocument/signatureHelp","as":"slow"},{"expect":"$/cancelRequest"},{"reply":"late","to":"slow"},
         {"reply_raw_id":"7","result":1},
         {"send_raw":"Content-Length: 5\r\n\r\nnot j"},
         {"send":[1,2]},
         {"send_raw":"Content-Length: 400\r\n\r\n)" +
                            std::string(200, '[') + std::string(200, ']') + R"("},
         {"expect":"textDocument/definition"},{"send":{"jsonrpc":"2.0","id":5,"method":5,"result":"five"}},
         {"expect":"textDocument/references"},{"reply_error":{"code":-32801,"message":"content modified"}},
         {"expect":"textDocument/implementation"},{"reply_error":"oops"},
         {"expect":"textDocument/typeDefinition"},{"expect":"$/cancelRequest"},
         {"expect":"textDocument/foldingRange"},{"send":{"jsonrpc":"2.0","id":9,"result":null}},
         {"expect":"textDocument/rename"},{"send":{"jsonrpc":"2.0","id":10}},
         {"expect":"textDocument/documentSymbol"},
         {"send":{"jsonrpc":"2.0","id":11,"result":"r","error":{"code":-32603,"message":"both"}}},)" +
                            kShutdownSteps;
  Standin standin(steps);
  LogCapture::instance().take();
  // Kept across the whole test, because logged_soon takes events out of the capture for good;
  // those it passes on its way are needed for the checks at the end.
  std::vector<test::LoggedEvent> logged;
  test::run_async([&]() -> awaitable<void> {
    using namespace core::async::asio::experimental::awaitable_operators;
    auto started = co_await test::start_server(standin.options());
    if (!started) co_return;
    const auto& client = *started->client;
    const core::async::CancellationToken none;
    auto request = [&](std::string method, std::chrono::nanoseconds limit = 5s,
                       core::async::CancellationToken token = {}) {
      return lsp_client_request(client, std::move(method), Json::object(), limit, std::move(token));
    };
    // Two at once, answered the other way round.
    auto both = [&]() -> awaitable<std::tuple<RequestResult, RequestResult>> {
      co_return co_await (request("textDocument/hover") && request("textDocument/completion"));
    };
    // "B" is sent before "A", so matching answers by arrival instead of by id would swap these two
    // results.
    auto [a, b] = co_await core::async::on_own_strand(both());
    EXPECT_EQ(a.value_or(Json()), "A");
    EXPECT_EQ(b.value_or(Json()), "B");

    // Nothing answers within the limit, and the client then sends "$/cancelRequest" for id 4. The
    // scenario waits for that message before it replies "late", so the answer is certain to come
    // after the request was given up.
    auto slow = co_await request("textDocument/signatureHelp", 200ms);
    EXPECT_EQ(slow ? std::string("answered") : slow.error().display(), "rust-analyzer did not answer within 200ms");
    // The late answer, the string id, the body that is not JSON and the array are all passed over.
    EXPECT_TRUE(test::logged_soon("response with unusable id \"7\"", logged));
    // This comes from [1,2], which is valid JSON but no object, and so has no members to look at.
    EXPECT_TRUE(test::logged_soon("message with neither method nor id", logged));

    EXPECT_EQ((co_await request("textDocument/definition")).value_or(Json()), "five");  // "method": 5 is no method
    auto modified = co_await request("textDocument/references");
    EXPECT_EQ(modified ? std::string("answered") : modified.error().display(),
              "rust-analyzer error -32801: content modified");
    // The error member is a string instead of an object. The request still fails, with code 0 and
    // an empty message standing for what could not be read.
    auto oops = co_await request("textDocument/implementation");
    EXPECT_EQ(oops ? std::string("answered") : oops.error().display(), "rust-analyzer error 0: ");
    // Cancelled before the request is made. The request is written all the same and then
    // withdrawn: the scenario goes on only after it has seen typeDefinition and a second
    // "$/cancelRequest".
    core::async::CancellationToken cancelled;
    cancelled.cancel();
    auto withdrawn = co_await request("textDocument/typeDefinition", 5s, cancelled);
    EXPECT_EQ(withdrawn ? std::string("answered") : withdrawn.error().display(), "request cancelled");
    // The fallback "x" tells a successful null answer from a failure, which would otherwise both
    // compare equal to null.
    EXPECT_EQ((co_await request("textDocument/foldingRange")).value_or(Json("x")), Json(nullptr));
    // The answer to id 10 has neither "result" nor "error", and counts as a null result.
    EXPECT_EQ((co_await request("textDocument/rename")).value_or(Json("x")), Json(nullptr));
    auto both_members = co_await request("textDocument/documentSymbol");
    EXPECT_EQ(both_members ? std::string("answered") : both_members.error().display(),
              "rust-analyzer error -32603: both")
        << "an error beside a result wins";
    co_await lsp_shutdown_server(client);
  }());
  bool unparseable = false;
  // Adds what is still in the capture to what logged_soon took earlier, so both halves are
  // searched.
  for (auto& e : LogCapture::instance().take()) logged.push_back(e);
  bool too_deep = false;
  for (const auto& e : logged) {
    // Only the start is compared, because the parser's own description follows it. The depth
    // message is the client's own text and is compared whole.
    unparseable |= e.message.starts_with("unparseable message from rust-analyzer: [json.exception.parse_error");
    too_deep |= e.message == "unparseable message from rust-analyzer: JSON nested deeper than 128 levels";
  }
  EXPECT_TRUE(unparseable);
  EXPECT_TRUE(too_deep);
  const auto cancels = standin.received("$/cancelRequest");
  // One for the timeout and one for the cancelled token; the failed and the oddly answered
  // requests must cause none.
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0]["params"].dump(), R"({"id":4})");
  EXPECT_EQ(cancels[1]["params"].dump(), R"({"id":8})");
  EXPECT_EQ(standin.received("textDocument/hover")[0]["id"], 2);
}

// The server reads "initialize" and dies without answering, so the start must fail with the reason
// for the death rather than wait out its 5s. The stderr lines come back joined with " | ", and the
// \r of "b\r\n" is dropped.
TEST(StandinServer, DeathDuringStartUpNamesItsExitAndStderr) {
  Standin standin(R"({"stderr":"a\nb\r\nc\n"},{"expect":"initialize"},{"sleep_ms":50},{"exit":101})");
  LogCapture::instance().take();
  // Calls the client directly, because the fixture's start_server would report the expected
  // failure as a test failure.
  const auto started = test::run_async(lsp_start_server(standin.options()));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(),
            "could not start rust-analyzer: rust-analyzer exited (exit code: 101): a | b | c");
  std::vector<test::LoggedEvent> logged;
  EXPECT_TRUE(test::logged_soon("rust-analyzer exited (exit code: 101): a | b | c", logged));
}

// Each case ends the server in its own way after a good handshake, then checks that the state, the
// single warning and a later request all tell of it.
TEST(StandinServer, AnEndNobodyAskedForIsReportedOnce) {
  struct Case {
    std::string name;
    std::string steps;
    std::string text;
    std::string later = "rust-analyzer is not running";  // what a request after the end gets
  };
  // Needed twice: as the start of the state's text, and inside the error that a later request gets
  // in place of the usual "is not running".
  const std::string past_bound =
      "rust-analyzer's output cannot be read (frame of 1099511627776 bytes announced, past the bound of 268435456 "
      "bytes), so it was stopped";
  std::string many_lines;
  // The doubled backslash puts the two characters \n into the scenario, where JSON requires an
  // escape; a real line break inside the string would not parse.
  for (int i = 1; i <= 25; ++i) many_lines += "line " + std::to_string(i) + "\\n";
  std::string tail_6_to_25;
  for (int i = 6; i <= 25; ++i) tail_6_to_25 += (i > 6 ? " | line " : "line ") + std::to_string(i);
  const Case cases[] = {
      {"exit 0, no stderr", R"({"exit":0})", "rust-analyzer exited (exit code: 0)"},
      {"25 lines", R"({"stderr":")" + many_lines + R"("},{"exit":3})",
       "rust-analyzer exited (exit code: 3): " + tail_6_to_25},
      {"a line that is not UTF-8 ends the tail, not the draining",
       R"({"stderr":"x\n"},{"stderr_hex":"ff0a"},{"stderr":"y\n"},{"stderr_fill":3000},{"exit":4})",
       "rust-analyzer exited (exit code: 4): x"},
      {"a signal", R"({"stderr":"bye\n"},{"signal":9})", "rust-analyzer exited (signal: 9 (SIGKILL)): bye"},
      {"its job holder killed", R"({"stderr":"bye\n"},{"kill_holder":true})",
       "rust-analyzer's job holder was killed while it ran: bye"},
      {"a stderr line is bounded", R"({"stderr_long":100000},{"exit":5})",
       "rust-analyzer exited (exit code: 5): " + std::string(kMaxStderrLine, 'x')},
      {"a character that ends at the bound is kept",
       R"({"stderr":")" + std::string(kMaxStderrLine - 2, 'x') + R"(\u00e9yz\n"},{"exit":5})",
       "rust-analyzer exited (exit code: 5): " + std::string(kMaxStderrLine - 2, 'x') + "\xC3\xA9"},
      {"a character the bound cuts is left out",
       R"({"stderr":")" + std::string(kMaxStderrLine - 1, 'x') + R"(\u00e9\n"},{"exit":5})",
       "rust-analyzer exited (exit code: 5): " + std::string(kMaxStderrLine - 1, 'x')},
      {"its output closed: the connection closes, and the writer closes its input", R"({"close_stdout":true})",
       "rust-analyzer exited (exit code: 0)"},
      // It would go on running, but nothing after such a frame can be read.
      {"a frame past the bound", R"({"stderr":"big\n"},{"send_raw":"Content-Length: 1099511627776\r\n\r\n"})",
       past_bound + ": big", "protocol error: " + past_bound},
  };
  for (const auto& c : cases) {
    Standin standin(std::string(test::kHandshakeSteps) + "," + c.steps);
    LogCapture::instance().take();
    test::run_async([&]() -> awaitable<void> {
      auto started = co_await test::start_server(standin.options());
      if (!started) co_return;
      auto& client = *started->client;
      // Waits for the end itself, so the state and the connection flag below are read once they
      // are settled, without polling.
      EXPECT_TRUE(co_await lsp_wait_exited(client, 10s)) << c.name;
      const auto state = client.handler->current_state();
      EXPECT_EQ(state.kind, ServerState::Kind::Failed) << c.name;
      EXPECT_EQ(state.text, c.text) << c.name;
      EXPECT_TRUE(read_connection_flag(client));
      auto later = co_await lsp_client_request(client, "textDocument/hover", Json::object(), 5s, {});
      EXPECT_EQ(later ? std::string("answered") : later.error().display(), c.later) << c.name;
      co_await lsp_shutdown_server(client);  // after the end: returns at once, sends nothing
    }());
    std::vector<test::LoggedEvent> logged;
    for (auto& e : LogCapture::instance().take()) logged.push_back(e);
    // Exactly one: the end is noticed on several sides (output, input, process), and the stop that
    // follows must not report it again.
    ASSERT_EQ(test::count_level(logged, Level::Warn, "zephrin_lsp::client"), 1u) << c.name;
    for (const auto& e : logged)
      if (e.level == Level::Warn && e.target == "zephrin_lsp::client") {
        EXPECT_EQ(e.message, c.text) << c.name;
      }
    // The record shows that the late stop wrote no "shutdown" to a server that was already gone.
    EXPECT_TRUE(standin.received("shutdown").empty()) << c.name;
  }
}

// Nothing after a frame past the bound can be read, so the server is stopped rather than left to
// end with its input: one that ignores the end of its input and SIGTERM is ended all the same.
TEST(StandinServer, AFramePastTheBoundEndsAServerThatIgnoresTheEndOfItsInput) {
  // The bad frame is sent before "ignore_all" takes hold. From then on SIGTERM is ignored and the
  // end of input leads to an endless pause, so only a kill can end this process.
  Standin standin(std::string(test::kHandshakeSteps) +
                  R"(,{"send_raw":"Content-Length: 1099511627776\r\n\r\n"},{"ignore_all":true})");
  LogCapture::instance().take();
  test::run_async([&]() -> awaitable<void> {
    auto started = co_await test::start_server(standin.options());
    if (!started) co_return;
    auto& client = *started->client;
    EXPECT_TRUE(co_await lsp_wait_exited(client, 60s)) << "the server runs on";
    const auto state = client.handler->current_state();
    EXPECT_EQ(state.kind, ServerState::Kind::Failed);
    // Compared by its start, since lines from standard error may follow, as ": big" does in the
    // case above.
    EXPECT_TRUE(
        state.text.starts_with("rust-analyzer's output cannot be read (frame of 1099511627776 bytes "
                               "announced, past the bound of 268435456 bytes), so it was stopped"))
        << state.text;
    EXPECT_FALSE(test::is_live(standin.pid()));
    co_await lsp_shutdown_server(client);
  }());
  // The end was logged as a warning; emptying the capture keeps it out of a later test's count.
  LogCapture::instance().take();
}

TEST(StandinServer, AServerThatIgnoresShutdownIsKilledWithItsGroup) {
  Standin standin(std::string(test::kHandshakeSteps) + R"(,{"grandchild":true},{"ignore_all":true})");
  LogCapture::instance().take();
  // Declared outside the coroutine, because whether it still lives is checked after the stop.
  pid_t grandchild = 0;
  test::run_async([&]() -> awaitable<void> {
    auto started = co_await test::start_server(standin.options());
    if (!started) co_return;
    auto& client = *started->client;
    // The pid file is written some time after the handshake, so it is polled for; stopping earlier
    // would leave nothing to show that the whole group is killed.
    EXPECT_TRUE(test::wait_until([&] { return !standin.file("grandchild.pid").empty(); }));
    grandchild = std::stoi(standin.file("grandchild.pid"));
    EXPECT_TRUE(test::is_live(grandchild));
    using namespace core::async::asio::experimental::awaitable_operators;
    auto two_stops = [&]() -> awaitable<std::tuple<>> {
      // Two stops run at once on the same client. Both have to return, and only one of them may
      // talk to the server, which the counts of "shutdown" and "exit" below confirm.
      co_await (lsp_shutdown_server(client) && lsp_shutdown_server(client));
      co_return std::tuple<>();
    };
    co_await core::async::on_own_strand(two_stops());
    EXPECT_EQ(client.handler->current_state(), ServerState::stopped());
  }());
  std::vector<test::LoggedEvent> logged;
  for (auto& e : LogCapture::instance().take()) logged.push_back(e);
  ASSERT_EQ(test::count_level(logged, Level::Warn, "zephrin_lsp::client"), 1u);
  // The 300ms is the fixture's stop_grace. The message was already moved into `logged`, which is
  // searched as well as new events.
  EXPECT_TRUE(test::logged_soon("rust-analyzer did not exit within 300ms; killing it", logged));
  EXPECT_TRUE(test::wait_until([&] { return !test::is_live(grandchild); })) << "the grandchild outlived the kill";
  EXPECT_FALSE(test::is_live(standin.pid()));
  // A server in "ignore_all" answers nothing but still records its input, so the messages of the
  // stop can be counted.
  EXPECT_EQ(standin.received("shutdown").size(), 1u) << "the second stop sends nothing";
  EXPECT_EQ(standin.received("exit").size(), 1u);
  const auto cancels = standin.received("$/cancelRequest");
  ASSERT_EQ(cancels.size(), 1u);
  // The unanswered "shutdown" is withdrawn like any other request that runs out of time, so the
  // cancel carries its id.
  EXPECT_EQ(cancels[0]["params"]["id"], standin.received("shutdown")[0]["id"]);
}

TEST(StandinServer, AClosedConnectionRefusesToSendAndTheStopKillsTheLiveProcess) {
  // The server closes its output and lives on, deaf to its input and to SIGTERM.
  Standin standin(std::string(test::kHandshakeSteps) + R"(,{"close_stdout":true},{"ignore_all":true})");
  LogCapture::instance().take();
  test::run_async([&]() -> awaitable<void> {
    auto started = co_await test::start_server(standin.options());
    if (!started) co_return;
    auto& client = *started->client;
    // Only the server's output is closed, and that alone must mark the connection closed, without
    // the process ending.
    EXPECT_TRUE(test::wait_until([&] { return read_connection_flag(client); })) << "the connection never closed";
    EXPECT_TRUE(test::is_live(standin.pid()));
    // Uses the connection directly rather than through the client. The process was just seen
    // alive, so the refusal comes from the closed connection.
    auto request = co_await lsp_request(client.connection, "textDocument/hover", Json::object(), 5s, {});
    EXPECT_EQ(request ? LspError::Kind::Other : request.error().kind, LspError::Kind::NotRunning);
    auto notified = lsp_notify(*client.connection, "textDocument/didSave", Json::object());
    EXPECT_EQ(notified ? LspError::Kind::Other : notified.error().kind, LspError::Kind::NotRunning);
    co_await lsp_shutdown_server(client);
    EXPECT_EQ(client.handler->current_state(), ServerState::stopped());
  }());
  std::vector<test::LoggedEvent> logged;
  EXPECT_TRUE(test::logged_soon("rust-analyzer did not exit within 300ms; killing it", logged));
  EXPECT_TRUE(test::wait_until([&] { return !test::is_live(standin.pid()); })) << "the stop left the server running";
}

// Four starts that fail: no answer in time, the caller giving up, an error answer, and a program
// that does not exist. In the first three a process is running and nobody holds a client to stop
// it with, so the start has to end it itself.
TEST(StandinServer, AStartThatHandsNoClientBackStopsItsServer) {
  {
    Standin standin(R"({"ignore_all":true})");
    auto options = standin.options();
    options.initialize_timeout = 300ms;
    LogCapture::instance().take();
    const auto started = test::run_async(lsp_start_server(options));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), "rust-analyzer did not answer within 300ms");
    EXPECT_TRUE(test::wait_until([&] { return !test::is_live(standin.pid()); }));
    std::vector<test::LoggedEvent> logged;
    for (auto& e : LogCapture::instance().take()) logged.push_back(e);
    // Ending the server after the timeout is the client's own doing, so it must not be reported as
    // an unexpected exit.
    EXPECT_EQ(test::count_level(logged, Level::Warn, "zephrin_lsp::client"), 0u) << "a stop we asked for";
  }
  {
    Standin standin(R"({"ignore_all":true})");
    test::run_async([&]() -> awaitable<void> {
      using namespace core::async::asio::experimental::awaitable_operators;
      auto give_up = [&]() -> awaitable<void> {
        // Far shorter than the 5s the start allows for "initialize", so the timer wins while the
        // start is still waiting and the start is cancelled midway.
        core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, 300ms);
        auto first = co_await (lsp_start_server(standin.options()) ||
                               timer.async_wait(core::async::asio::as_tuple(core::async::use_awaitable)));
        // Index 1 is the timer, the right side of ||; index 0 would mean that the start had
        // finished by itself.
        EXPECT_EQ(first.index(), 1u);
      };
      co_await core::async::on_own_strand(give_up());
    }());
    EXPECT_TRUE(test::wait_until([&] { return !test::is_live(standin.pid()); }))
        << "an abandoned start left its server";
  }
  {
    Standin standin(R"({"expect":"initialize"},{"reply_error":{"code":-32603,"message":"boom"}})");
    const auto started = test::run_async(lsp_start_server(standin.options()));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), "rust-analyzer error -32603: boom");
    EXPECT_TRUE(test::wait_until([&] { return !test::is_live(standin.pid()); }));
  }
  {
    Standin standin("");
    auto options = standin.options();
    // The path lies in the test's own folder, where nothing has that name, so the launch itself
    // fails and no process has to be waited for.
    options.toolchain.rust_analyzer = standin.path() / "no-such-program";
    const auto started = test::run_async(lsp_start_server(options));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, LspError::Kind::StartFailed);
  }
}

TEST(StandinServer, EnvironmentNamesTheToolchainAndHidesTheTargetFolder) {
  test::ScopedEnv target("CARGO_TARGET_DIR", "/elsewhere");
  test::ScopedEnv log("RA_LOG", "debug");
  // An empty name leaves the inherited RUSTUP_TOOLCHAIN alone, giving "inherited"; "nightly"
  // replaces it.
  for (const std::string name : {"", "nightly"}) {
    test::ScopedEnv toolchain("RUSTUP_TOOLCHAIN", "inherited");
    Standin standin(std::string(test::kHandshakeSteps) + "," + kShutdownSteps);
    auto options = standin.options();
    options.toolchain.name = name;
    test::run_async([&]() -> awaitable<void> {
      auto started = co_await test::start_server(options);
      if (!started) co_return;
      co_await lsp_shutdown_server(*started->client);
    }());
    const auto env = Json::parse(standin.file("env.json"));
    EXPECT_EQ(env.dump(), Json({{"RUSTUP_TOOLCHAIN", name.empty() ? "inherited" : name}}).dump()) << name;
  }
}

}  // namespace
}  // namespace zephrin::lsp
