/*
 * Drives a ClientHandler directly, with hand-written JSON in place of a running server. Each test
 * builds its own HandlerFixture, which keeps the receiving end of the event queue while the
 * handler holds the sender. Requests are judged by the answer they return, notifications by the
 * event they queue and the line they log, and progress by the state a subscriber sees. Events and
 * log lines pile up until taken, so what one step leaves behind would be counted against the next.
 */
#include "lsp/client_handler.h"

#include <gtest/gtest.h>

#include "lsp/rust_analyzer_config.h"
#include "tests/support/log_capture.h"

namespace zephrin::lsp {
namespace {

using core::log::Level;
using test::LogCapture;

// events is an optional because the receiver exists only once channel() has run in the constructor
// body. The closing take() throws away what was logged up to then, so a test starts with an empty
// log.
struct HandlerFixture {
  HandlerFixture() {
    auto [sender, receiver] = core::async::UnboundedQueue<ServerEvent>::channel();
    events.emplace(std::move(receiver));
    handler = std::make_shared<ClientHandler>("file:///w/proj", "proj", build_rust_analyzer_config("/t", false),
                                              std::move(sender));
    LogCapture::instance().take();
  }
  std::optional<core::async::UnboundedQueue<ServerEvent>::Receiver> events;
  std::shared_ptr<ClientHandler> handler;

  // A refused request is reported here and turned into null, so the test goes on. Null is also a
  // proper answer to several requests, and the EXPECT_TRUE tells the two apart.
  Json answer(const std::string& method, std::string params) {
    auto a = handler->handle_server_request(method, Json::parse(params));
    EXPECT_TRUE(a) << method;
    return a ? *a : Json();
  }
};

TEST(HandleServerRequest, AnswersConfigurationFromTheSettingsObject) {
  HandlerFixture f;
  // Must be built with the fixture's arguments, as the whole settings object is compared with the
  // handler's answer.
  const Json settings = build_rust_analyzer_config("/t", false);
  auto items = [&](std::vector<Json> entries) {
    Json p = Json::object();
    p["items"] = entries;
    return f.answer("workspace/configuration", p.dump());
  };
  auto section = [](std::string s) { return Json{{"section", s}, {"scopeUri", "file:///x"}}; };
  EXPECT_EQ(
      items({section("rust-analyzer"), section("rust-analyzer.files.watcher"), section("editor"), Json::object()}),
      Json::array({settings, "server", nullptr, nullptr}));
  // A dotted path may end on an object or on a leaf, but a step beyond a leaf gives null.
  EXPECT_EQ(items({section("rust-analyzer.lens"), section("rust-analyzer.lens.enable"),
                   section("rust-analyzer.lens.enable.more"), section("rust-analyzer.check.command")}),
            Json::array({Json{{"enable", false}}, false, nullptr, "check"}));
  // A trailing dot, an empty step, another letter case, a section that is no string and an item
  // that is no object each give null in their own place, so five items still get five answers.
  EXPECT_EQ(items({section("rust-analyzer."), section("rust-analyzer.files..watcher"), section("Rust-Analyzer"),
                   Json{{"section", 5}}, Json("x")}),
            Json::array({nullptr, nullptr, nullptr, nullptr, nullptr}));
  for (const auto* params : {"null", R"({})", R"({"items":{}})", R"({"items":[]})"})
    EXPECT_EQ(f.answer("workspace/configuration", params), Json::array()) << params;
}

TEST(HandleServerRequest, AnswersTheOtherMethodsAtOnce) {
  HandlerFixture f;
  EXPECT_EQ(f.answer("workspace/workspaceFolders", "null").dump(), R"([{"uri":"file:///w/proj","name":"proj"}])");
  for (const auto* method :
       {"window/workDoneProgress/create", "client/registerCapability", "client/unregisterCapability",
        "window/showMessageRequest", "window/showDocument", "workspace/codeLens/refresh"})
    EXPECT_EQ(f.answer(method, R"({"x":1})"), Json(nullptr)) << method;
  EXPECT_FALSE(f.events->try_pop()) << "a code-lens refresh queues nothing";
  // These refreshes are acknowledged with null too, but each also leaves an event, which is
  // already in the queue when the call returns.
  for (const auto* method :
       {"workspace/semanticTokens/refresh", "workspace/inlayHint/refresh", "workspace/diagnostic/refresh"}) {
    EXPECT_EQ(f.answer(method, "null"), Json(nullptr)) << method;
    auto event = f.events->try_pop();
    ASSERT_TRUE(event) << method;
    EXPECT_TRUE(std::holds_alternative<RefreshRequested>(*event));
  }
  const auto unknown = f.handler->handle_server_request("textDocument/foo", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, -32601);
  EXPECT_EQ(unknown.error().message, "method not supported by Zephrin: textDocument/foo");
}

TEST(HandleServerNotification, QueuesDiagnosticsAndLogsTheRest) {
  HandlerFixture f;
  struct Case {
    std::string method;
    std::string params;
    bool queued;
    std::optional<Level> level;  // the one event logged, if any
    std::string target = "";
    std::string message = "";
  };
  // The level follows the message type: 1 gives Warn, 2 gives Debug, 3 gives Trace. A showMessage
  // with null parameters gives an empty Trace line. A diagnostic entry without the usual members
  // does not spoil its notification, while a missing uri does.
  const Case cases[] = {
      {"textDocument/publishDiagnostics", R"({"uri":"file:///a","version":null,"diagnostics":[]})", true, std::nullopt},
      {"textDocument/publishDiagnostics", R"({"uri":"file:///a","diagnostics":[{"x":1}]})", true, std::nullopt},
      {"textDocument/publishDiagnostics", R"({"diagnostics":[]})", false, Level::Warn, "zephrin_lsp::client",
       "bad publishDiagnostics: missing field `uri`"},
      {"textDocument/publishDiagnostics", R"("text")", false, Level::Warn, "zephrin_lsp::client",
       "bad publishDiagnostics: invalid type: string \"text\", expected struct PublishDiagnostics"},
      {"window/logMessage", R"({"type":3,"message":"info"})", false, Level::Trace, "rust_analyzer", "info"},
      {"window/logMessage", R"({"type":1,"message":"bad"})", false, Level::Warn, "rust_analyzer", "bad"},
      {"window/logMessage", R"({"type":2,"message":"careful"})", false, Level::Debug, "rust_analyzer", "careful"},
      {"window/showMessage", R"(null)", false, Level::Trace, "rust_analyzer", ""},
      {"$/logTrace", R"({})", false, Level::Trace, "zephrin_lsp::client", "ignored notification $/logTrace"},
  };
  for (const auto& c : cases) {
    f.handler->handle_server_notification(c.method, Json::parse(c.params));
    auto event = f.events->try_pop();
    EXPECT_EQ(event.has_value(), c.queued) << c.params;
    if (event) {
      EXPECT_EQ(std::get<PublishDiagnostics>(*event).uri, "file:///a");
    }
    const auto logged = LogCapture::instance().take();
    ASSERT_EQ(logged.size(), c.level ? 1u : 0u) << c.params;
    if (!c.level) continue;
    EXPECT_EQ(logged[0].level, *c.level) << c.params;
    EXPECT_EQ(logged[0].target, c.target) << c.params;
    EXPECT_EQ(logged[0].message, c.message) << c.params;
  }
}

TEST(ClientHandler, PublishesOnlyChangesAndNothingAfterTheFinalState) {
  HandlerFixture f;
  auto state = f.handler->subscribe_state();
  // borrow_and_update marks the state as seen, so the has_changed after it speaks only of what
  // came later.
  EXPECT_EQ(state.borrow_and_update(), ServerState::starting());
  f.handler->handle_server_notification("$/progress",
                                        Json::parse(R"({"token":"t","value":{"kind":"begin","title":"A"}})"));
  EXPECT_FALSE(state.has_changed()) << "still starting before the handshake";
  // The progress begun before the handshake was kept, so its title A shows up as soon as the
  // handshake is done.
  f.handler->mark_handshake_done();
  EXPECT_EQ(state.borrow_and_update(), ServerState::loading("A"));
  f.handler->handle_server_notification("$/progress", Json::parse(R"({"token":"t","value":{"kind":"report"}})"));
  EXPECT_FALSE(state.has_changed()) << "an equal state is no change";
  // A final state is the last one: the status notification after it must not replace failed.
  f.handler->set_final_state(ServerState::failed("gone"));
  f.handler->handle_server_notification("experimental/serverStatus", Json::parse(R"({"quiescent":true})"));
  EXPECT_EQ(state.borrow_and_update(), ServerState::failed("gone"));
}

}  // namespace
}  // namespace zephrin::lsp
