// The hub against the scripted stand-in, found by the toolchain look-up as rust-analyzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "core/async/strand.h"
#include "lsp/hub/acquire.h"
#include "lsp/hub/close.h"
#include "lsp/hub/document_lookup.h"
#include "lsp/hub/hover_and_completion.h"
#include "lsp/hub/open_script.h"
#include "tests/lsp/hub/hub_fixture.h"
#include "tests/lsp/lsp_test_support.h"
#include "tests/lsp/standin_fixture.h"
#include "tests/support/log_capture.h"

namespace zephrin::lsp {
namespace {

using namespace std::chrono_literals;
using core::async::awaitable;
using test::HubFixture;
using HoverResult = std::expected<std::optional<std::string>, LspError>;

// Inside a coroutine, where gtest's ASSERT macros cannot return.
#define CO_ASSERT(condition)                  \
  if (!(condition)) {                         \
    ADD_FAILURE() << "expected: " #condition; \
    co_return;                                \
  }

const std::string kScript = "mcp4242-intel";
const std::string kCode = "let a = 1;\nlet b = a + 1;\nprintln!(\"{b}\");\n";
const std::string kOtherSetHeader = "//! ```cargo\n//! [dependencies]\n//! anyhow = \"1\"\n//! ```\n";

/// A hover result as a text a failure message can show.
std::string shown(const HoverResult& result) {
  if (!result) return "error: " + result.error().display();
  return result->value_or("(nothing)");
}

awaitable<HoverResult> hover(HubFixture& f, std::string code, std::uint32_t line, std::uint32_t column,
                             core::async::CancellationToken token = {}) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  CodeAtCaret ask{std::move(code), line, column};
  co_return co_await hub_hover(f.hub, kScript, std::move(ask), std::move(token));
}

/// Hover under another script name than the test's main one.
awaitable<HoverResult> hover_as(HubFixture& f, std::string script, std::string code) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  CodeAtCaret ask{std::move(code), 1, 1};
  co_return co_await hub_hover(f.hub, std::move(script), std::move(ask), {});
}

/// The document's version and the server key it is open in.
awaitable<std::pair<std::int32_t, std::optional<std::string>>> document_state(HubFixture& f,
                                                                              const std::string& script = kScript) {
  auto [guard, state] = co_await f.hub->lock();
  const auto& document = state.documents.at(script);
  co_return std::pair{document.version, document.open_in};
}

awaitable<void> hub_pause(std::chrono::steady_clock::duration length) {
  core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, length);
  co_await timer.async_wait(core::async::use_awaitable);
}

/// The next status event of any server, or none after `limit`.
awaitable<std::optional<HubEvent::Status>> next_status_event(HubFixture& f, std::chrono::milliseconds limit = 10s) {
  for (;;) {
    auto event = co_await f.next_event(limit);
    if (!event) co_return std::nullopt;
    if (auto* status = std::get_if<HubEvent::Status>(&event->value)) co_return *status;
  }
}

/// The first status event that tells a server's end (Failed or Stopped), or none after 10 s.
awaitable<std::optional<HubEvent::Status>> final_status_event(HubFixture& f) {
  for (;;) {
    auto status = co_await next_status_event(f);
    if (!status || status->status.kind == ServerState::Kind::Failed ||
        status->status.kind == ServerState::Kind::Stopped)
      co_return status;
  }
}

TEST(Hub, KeepsTheDocumentInStepWithOneServerPerCrateSet) {
  HubFixture f(Json{{"hover", "echo"}});
  f.run([&]() -> awaitable<void> {
    // Script line 2, column 9 is the `a` of `a + 1`: wrapper line 2 (under the generated line),
    // byte 8.
    auto first = co_await hover(f, kCode, 2, 9);
    EXPECT_EQ(shown(first), "2:8 let b = a + 1;");
    EXPECT_EQ((co_await document_state(f)).first, 1);

    // The same code again: nothing sent, the version stays.
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    EXPECT_EQ((co_await document_state(f)).first, 1);

    // Other code in the same crate set: one full-text change with the next version.
    const std::string edited = "let a = 2;\nlet b = a * 2;\n";
    EXPECT_EQ(shown(co_await hover(f, edited, 2, 13)), "2:12 let b = a * 2;");
    EXPECT_EQ((co_await document_state(f)).first, 2);
  }());
  HubFixture::settle();
  ASSERT_EQ(f.starts().size(), 1u) << "one server for the crate set";
  const pid_t pid = f.starts()[0].pid;
  const auto opens = f.received(pid, "textDocument/didOpen");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["params"]["textDocument"]["version"], 1);
  EXPECT_EQ(opens[0]["params"]["textDocument"]["languageId"], "rust");
  const auto changes = f.received(pid, "textDocument/didChange");
  ASSERT_EQ(changes.size(), 1u) << "nothing for the unchanged text";
  const auto& change = changes[0]["params"];
  EXPECT_EQ(change["textDocument"]["version"], 2);
  ASSERT_EQ(change["contentChanges"].size(), 1u);
  EXPECT_FALSE(change["contentChanges"][0].contains("range"));
  EXPECT_NE(change["contentChanges"][0]["text"].get<std::string>().find("let b = a * 2;"), std::string::npos);
  // The server works on the crate set's package, with a target folder of its own.
  EXPECT_EQ(f.starts()[0].cwd.parent_path(), f.temp() / "home" / "work");
  const auto initialize = f.received(pid, "initialize");
  ASSERT_EQ(initialize.size(), 1u);
  const std::string target = initialize[0]["params"]["initializationOptions"]["cargo"]["targetDir"];
  EXPECT_EQ(std::filesystem::path(target), f.temp() / "home" / "ra-target" / f.starts()[0].cwd.filename());
}

TEST(Hub, MovesHeaderedScriptsAndCountsColumnsInTheServersUnits) {
  const Json publish = Json::parse(
      R"([{"range":{"start":{"line":1,"character":4},"end":{"line":1,"character":5}},"message":"unused"}])");
  HubFixture f(Json{{"hover", "echo"}, {"encoding", "utf-16"}, {"publish", publish}});
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    for (;;) {
      auto event = co_await f.next_event();
      CO_ASSERT(event);  // else the first server's diagnostics never came
      if (std::holds_alternative<HubEvent::Diagnostics>(event->value)) break;
    }
    auto before = co_await lsp_hub_document(*f.hub, kScript);
    CO_ASSERT(before);
    EXPECT_EQ(before->lsp_diagnostics.size(), 1u);
    // The second server publishes nothing: what the document holds after the move is what the move left.
    f.set_rules(Json{{"hover", "echo"}, {"encoding", "utf-16"}});
    // A header moves the script to another crate set: closed in the first server, opened in a
    // second one, the diagnostics emptied and the version raised. The caret's line counts the
    // header (the dispatcher has moved it already); é is one UTF-16 unit, 😀 two.
    const std::string moved = kOtherSetHeader + "let s = \"é😀\"; let t = s;\n";
    EXPECT_EQ(shown(co_await hover(f, moved, 5, 23)), "5:23 let s = \"é😀\"; let t = s;");
    const auto [version, open_in] = co_await document_state(f);
    EXPECT_EQ(version, 2);
    CO_ASSERT(open_in);
    {
      auto [guard, state] = co_await f.hub->lock();
      EXPECT_EQ(state.servers.size(), 2u);
      EXPECT_TRUE(state.servers.at(*open_in).open_scripts.contains(kScript));
      EXPECT_TRUE(state.documents.at(kScript).diagnostics.empty()) << "the first set's diagnostics are dropped";
    }
    auto after = co_await lsp_hub_document(*f.hub, kScript);
    CO_ASSERT(after);
    EXPECT_TRUE(after->lsp_diagnostics.empty());
  }());
  HubFixture::settle();
  const auto starts = f.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0].cwd, starts[1].cwd);
  const auto closes = f.received(starts[0].pid, "textDocument/didClose");
  ASSERT_EQ(closes.size(), 1u);
  const auto opens = f.received(starts[0].pid, "textDocument/didOpen");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(closes[0]["params"]["textDocument"]["uri"], opens[0]["params"]["textDocument"]["uri"]) << "the old URI";
  const auto reopened = f.received(starts[1].pid, "textDocument/didOpen");
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0]["params"]["textDocument"]["version"], 2);
}

TEST(Hub, RestartsADeadServerOnTheNextCall) {
  HubFixture f(Json{{"hover", "echo"}});
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    const pid_t first = f.starts().at(0).pid;
    ::kill(first, SIGKILL);
    EXPECT_TRUE(HubFixture::gone_soon(first));
    // The waiter may still be noticing the death: give it a moment.
    co_await core::async::asio::steady_timer(co_await core::async::asio::this_coro::executor, 100ms)
        .async_wait(core::async::use_awaitable);
    auto again = co_await hover(f, kCode, 2, 5);
    EXPECT_EQ(shown(again), "2:4 let b = a + 1;");
    EXPECT_EQ((co_await document_state(f)).first, 1) << "the same text keeps its version";
  }());
  HubFixture::settle();
  const auto starts = f.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].cwd, starts[1].cwd);
  const auto opens = f.received(starts[1].pid, "textDocument/didOpen");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["params"]["textDocument"]["version"], 1);
}

TEST(Hub, ReadyWaitOutcomes) {
  struct Case {
    std::string name;
    std::string status;
    bool cancel;
    std::string error;
  };
  const Case cases[] = {
      {"still loading", "loading", false, "rust-analyzer did not answer within 400ms"},
      {"faulted", "faulted", false, "rust-analyzer is not running"},
      {"cancelled while it loads", "silent", true, "request cancelled"},
  };
  for (const auto& c : cases) {
    auto options = HubFixture::short_options();
    options.ready_timeout = 400ms;
    HubFixture f(Json{{"status", c.status}, {"hover", "echo"}}, true, options);
    f.run([&]() -> awaitable<void> {
      core::async::CancellationToken token;
      if (c.cancel) {
        auto timer =
            std::make_shared<core::async::asio::steady_timer>(co_await core::async::asio::this_coro::executor, 100ms);
        timer->async_wait([timer, token](auto) { token.cancel(); });
      }
      auto result = co_await hover(f, kCode, 1, 1, token);
      EXPECT_EQ(result ? std::string("answered") : result.error().display(), c.error) << c.name;
      // The server and the document stay for the next call.
      EXPECT_EQ((co_await document_state(f)).second.has_value(), true) << c.name;
    }());
  }
  // Ready after all: the call goes through.
  HubFixture f(Json{{"hover", "echo"}});
  f.run([&]() -> awaitable<void> { EXPECT_TRUE(co_await hover(f, kCode, 1, 1)); }());
}

TEST(Hub, RetriesWhileTheServerCancelsAndStopsAtOtherErrors) {
  HubFixture f(Json{{"hover", "echo"}, {"errors", {-32801, -32801}}});
  f.run([&]() -> awaitable<void> {
    EXPECT_EQ(shown(co_await hover(f, kCode, 1, 5)), "1:4 let a = 1;");
    // The stand-in counts requests: the first three are behind it, the fourth gets -32603.
    f.set_rules(Json{{"hover", "echo"}, {"errors", {-32801, -32801, 0, -32603}}});
    auto failed = co_await hover(f, kCode, 1, 5);
    EXPECT_EQ(failed ? "answered" : failed.error().display(), "rust-analyzer error -32603: try again");
  }());
  HubFixture::settle();
  EXPECT_EQ(f.received(f.starts().at(0).pid, "textDocument/hover").size(), 4u);
}

TEST(Hub, FailuresBeforeAnyServer) {
  {
    // No rust-analyzer anywhere: the start fails, nothing is recorded for the set, and the next
    // call tries again.
    HubFixture f(Json::object(), false);
    f.run([&]() -> awaitable<void> {
      for (int i = 0; i < 2; ++i) {
        auto result = co_await hover(f, kCode, 1, 1);
        CO_ASSERT(!result);
        EXPECT_EQ(result.error().kind, LspError::Kind::StartFailed);
        EXPECT_TRUE(result.error().display().starts_with("could not start rust-analyzer: "))
            << result.error().display();
      }
      auto [guard, state] = co_await f.hub->lock();
      EXPECT_TRUE(state.servers.empty());
    }());
  }
  {
    // A header that cannot be read: its line in the text, no document.
    HubFixture f;
    f.run([&]() -> awaitable<void> {
      auto result = co_await hover(f, "//! ```cargo\n//! [dependencies]\nlet a = 1;\n", 3, 1);
      CO_ASSERT(!result);
      EXPECT_EQ(result.error().kind, LspError::Kind::Other);
      EXPECT_TRUE(result.error().display().starts_with("line ")) << result.error().display();
      auto [guard, state] = co_await f.hub->lock();
      EXPECT_TRUE(state.documents.empty());
    }());
    EXPECT_TRUE(f.starts().empty());
  }
  {
    // Switched off in the settings: nothing is started, and the look-up refuses before it looks.
    core::Settings off;
    off.rust_analyzer = false;
    HubFixture f(Json{{"hover", "echo"}}, true, HubFixture::short_options(), off);
    f.run([&]() -> awaitable<void> {
      auto result = co_await hover(f, kCode, 1, 1);
      EXPECT_EQ(result ? "answered" : result.error().display(), "rust-analyzer is not running");
      auto refused = co_await lsp_hub_document(*f.hub, "never-seen");
      EXPECT_EQ(refused ? "found" : refused.error().display(), "rust-analyzer is disabled in the settings");
    }());
    EXPECT_TRUE(f.starts().empty());
  }
  {
    HubFixture f;
    f.run([&]() -> awaitable<void> {
      auto unknown = co_await lsp_hub_document(*f.hub, "never-seen");
      EXPECT_EQ(unknown ? "found" : unknown.error().display(), "script never-seen is not open");
    }());
  }
}

TEST(Hub, StopsAServerThatStayedIdleUnlessItWasUsedAgain) {
  test::LogCapture::instance().take();
  HubFixture f(Json{{"hover", "echo"}});
  f.run([&]() -> awaitable<void> {
    const std::string moved = kOtherSetHeader + "let a = 1;\n";
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));  // set A
    EXPECT_TRUE(co_await hover(f, moved, 5, 1));  // B: A is idle under ticket 1
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));  // back to A before its reaper wakes
    co_await hub_pause(f.hub->options.idle_delay + 200ms);
    // A was used again and stays; B, left at the last move, was reaped.
    auto [guard, state] = co_await f.hub->lock();
    EXPECT_EQ(state.servers.size(), 1u);
    EXPECT_EQ(state.next_ticket, 2u);
  }());
  const auto starts = f.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(test::is_live(starts[0].pid));
  EXPECT_TRUE(HubFixture::gone_soon(starts[1].pid));
  std::vector<test::LoggedEvent> seen;
  EXPECT_TRUE(test::logged_soon("stopping idle rust-analyzer for set " + starts[1].cwd.filename().string(), seen));
  EXPECT_EQ(f.received(starts[1].pid, "shutdown").size(), 1u) << "an orderly stop";
}

TEST(Hub, AnIdleStopEndsItsStatusWatchWithStoppedOrNothing) {
  // The reaper's stop and its cancel of the watch race: the watch may forward the stop or be
  // ended first. Either way a stop is no fault, and nothing of that server follows.
  test::LogCapture::instance().take();
  HubFixture f(Json{{"hover", "echo"}});
  std::vector<ServerState> statuses_of_a;
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));                             // set A
    EXPECT_TRUE(co_await hover(f, kOtherSetHeader + "let a = 1;\n", 5, 1));  // B: A is left idle
    const auto a = f.starts().at(0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Until A is gone and its watch has been quiet for a while after.
    for (;;) {
      auto event = co_await f.next_event(500ms);
      if (event) {
        if (auto* status = std::get_if<HubEvent::Status>(&event->value);
            status && status->server_key == a.cwd.filename().string())
          statuses_of_a.push_back(status->status);
        continue;
      }
      if (!test::is_live(a.pid)) break;
      CO_ASSERT(std::chrono::steady_clock::now() < deadline);  // else the idle server was never stopped
    }
  }());
  std::vector<test::LoggedEvent> seen;
  EXPECT_TRUE(
      test::logged_soon("stopping idle rust-analyzer for set " + f.starts().at(0).cwd.filename().string(), seen));
  ASSERT_FALSE(statuses_of_a.empty()) << "A's watch forwarded not even its first status";
  for (std::size_t i = 0; i < statuses_of_a.size(); ++i) {
    EXPECT_NE(statuses_of_a[i].kind, ServerState::Kind::Failed) << "an orderly stop forwarded as a fault";
    if (statuses_of_a[i].kind == ServerState::Kind::Stopped) {
      EXPECT_EQ(i + 1, statuses_of_a.size()) << "a status of A after its stop";
    }
  }
}

TEST(Hub, AServerLeftAgainBeforeItsFirstReaperWokeStaysUntilTheLastLeaveIsOld) {
  test::LogCapture::instance().take();
  using Clock = std::chrono::steady_clock;
  const std::string moved = kOtherSetHeader + "let a = 1;\n";
  // Each reaper wakes a second after its close (longer in the sanitizer build); the check falls
  // between the two wake-ups. A machine too slow to keep the check before the second one makes an
  // attempt tell nothing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto options = HubFixture::short_options();
    options.idle_delay = test::sanitizer_slowed(1000ms);
    HubFixture f(Json{{"hover", "echo"}}, true, options);
    bool conclusive = true;
    f.run([&]() -> awaitable<void> {
      EXPECT_TRUE(co_await hover(f, kCode, 1, 1));  // set A
      EXPECT_TRUE(co_await hover(f, moved, 5, 1));  // A idle under ticket 1
      const auto first_left = Clock::now();
      EXPECT_TRUE(co_await hover(f, kCode, 1, 1));  // A in use again
      co_await hub_pause(test::sanitizer_slowed(800ms));
      const auto second_left = Clock::now();
      EXPECT_TRUE(co_await hover(f, moved, 5, 1));  // A idle under ticket 3
      co_await hub_pause(first_left + options.idle_delay + test::sanitizer_slowed(300ms) - Clock::now());
      auto [guard, state] = co_await f.hub->lock();
      if (Clock::now() >= second_left + options.idle_delay) {
        conclusive = false;
        co_return;
      }
      EXPECT_EQ(state.servers.size(), 2u) << "the first reaper found a newer ticket and left A running";
      EXPECT_EQ(state.next_ticket, 3u);
    }());
    if (!conclusive) continue;
    const auto starts = f.starts();
    ASSERT_EQ(starts.size(), 2u);
    std::vector<test::LoggedEvent> seen;
    EXPECT_TRUE(test::logged_soon("stopping idle rust-analyzer for set " + starts[0].cwd.filename().string(), seen))
        << "the second reaper stops A";
    EXPECT_TRUE(HubFixture::gone_soon(starts[0].pid));
    EXPECT_TRUE(test::is_live(starts[1].pid)) << "B is in use";
    return;
  }
  GTEST_SKIP() << "too slow here to place a check between the two reapers";
}

TEST(Hub, AServerThatKeepsAScriptIsNotIdleAndACloseWithoutServerOnlyDrawsATicket) {
  HubFixture f(Json{{"hover", "echo"}});
  const std::string moved = kOtherSetHeader + "let a = 1;\n";
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    EXPECT_TRUE(co_await hover_as(f, "second-script", kCode));
    EXPECT_TRUE(co_await hover_as(f, "second-script", moved));  // the second script leaves set A
    const auto [version, a_key] = co_await document_state(f);
    CO_ASSERT(a_key);
    {
      auto [guard, state] = co_await f.hub->lock();
      CO_ASSERT(state.servers.size() == 2u);
      const ServerEntry& a = state.servers.at(*a_key);
      EXPECT_EQ(a.open_scripts, std::unordered_set<std::string>{kScript});
      EXPECT_FALSE(a.idle) << "A still serves the first script";
      EXPECT_EQ(state.next_ticket, 1u);

      lsp_close_document(f.hub, state, "never-open", "file:///nowhere/never-open.rs", "no-such-set",
                         co_await core::async::asio::this_coro::executor);
      EXPECT_EQ(state.next_ticket, 2u);
      EXPECT_EQ(state.servers.size(), 2u);
      for (const auto& [key, server] : state.servers) EXPECT_FALSE(server.idle) << key;
    }
    co_await hub_pause(2 * f.hub->options.idle_delay);
    auto [guard, state] = co_await f.hub->lock();
    EXPECT_EQ(state.servers.size(), 2u) << "no reaper stopped anything";
  }());
  HubFixture::settle();
  const auto starts = f.starts();
  ASSERT_EQ(starts.size(), 2u);
  const auto closes = f.received(starts[0].pid, "textDocument/didClose");
  const auto opens = f.received(starts[0].pid, "textDocument/didOpen");
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(closes[0]["params"]["textDocument"]["uri"], opens[1]["params"]["textDocument"]["uri"])
      << "only the script that left";
  EXPECT_TRUE(f.received(starts[1].pid, "textDocument/didClose").empty());
}

TEST(Hub, ARefreshFromTheServerNamesItsOpenScripts) {
  HubFixture f(Json{{"hover", "echo"}, {"refresh", true}});
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    EXPECT_TRUE(co_await hover_as(f, "second-script", kCode));
    // Each open asks for a refresh; the one after the second open names both scripts.
    for (;;) {
      auto event = co_await f.next_event();
      CO_ASSERT(event);  // else no refresh named both scripts
      const auto* refresh = std::get_if<HubEvent::Refresh>(&event->value);
      if (!refresh || refresh->scripts.size() < 2) continue;
      auto scripts = refresh->scripts;
      std::sort(scripts.begin(), scripts.end());
      EXPECT_EQ(scripts, (std::vector<std::string>{kScript, "second-script"}));
      break;
    }
  }());
  HubFixture::settle();
  // The client answers the request itself, with null.
  std::vector<Json> answers;
  for (const auto& message : f.received(f.starts().at(0).pid, ""))
    if (message.contains("id") && message["id"].is_string()) answers.push_back(message);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["id"], "refresh-1");
  EXPECT_TRUE(answers[0].contains("result") && answers[0]["result"].is_null()) << answers[0].dump();
  EXPECT_FALSE(answers[0].contains("error"));
}

TEST(Hub, AStatusWatchForwardsTheLastStatusAndEndsThere) {
  {
    // A server that reports an error: the watch forwards it and follows the server no longer,
    // although the server goes on and becomes ready.
    auto options = HubFixture::short_options();
    options.ready_timeout = 2s;
    HubFixture f(Json{{"hover", "echo"}, {"status", "faulted"}, {"restatus", true}}, true, options);
    f.run([&]() -> awaitable<void> {
      auto faulted = co_await hover(f, kCode, 1, 1);
      EXPECT_EQ(faulted ? "answered" : faulted.error().display(), "rust-analyzer is not running");
      for (;;) {
        auto status = co_await next_status_event(f);
        CO_ASSERT(status);  // else the fault was never forwarded
        if (status->status.kind != ServerState::Kind::Failed) continue;
        EXPECT_EQ(status->status.text, "broken");
        break;
      }
      f.set_rules(Json{{"hover", "echo"}, {"status", "ready"}, {"restatus", true}});
      core::async::Watch<ServerState>::Receiver client_status;
      {
        auto [guard, state] = co_await f.hub->lock();
        client_status = state.servers.begin()->second.client->handler->subscribe_state();
      }
      // A change of text makes the server say it is ready; the client follows, the watch does not.
      EXPECT_TRUE(co_await lsp_hub_open_script(f.hub, kScript, "let changed = 1;\n"));
      CO_ASSERT(
          co_await test::state_reaches(client_status, [](const ServerState& s) { return s == ServerState::ready(); }));
      auto ready = co_await hover(f, "let changed = 1;\n", 1, 5);
      EXPECT_EQ(shown(ready), "1:4 let changed = 1;");
      auto later = co_await next_status_event(f, 300ms);
      EXPECT_FALSE(later) << "a status after the fault was forwarded";
    }());
  }
  {
    // The process dies: the last event is the client's exit text.
    HubFixture f(Json{{"hover", "echo"}});
    f.run([&]() -> awaitable<void> {
      EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
      ::kill(f.starts().at(0).pid, SIGKILL);
      auto status = co_await final_status_event(f);
      CO_ASSERT(status);  // else the exit was never forwarded
      EXPECT_EQ(status->status.kind, ServerState::Kind::Failed);
      EXPECT_TRUE(status->status.text.starts_with("rust-analyzer exited (signal: 9 (SIGKILL))")) << status->status.text;
      EXPECT_FALSE(co_await next_status_event(f, 300ms)) << "nothing follows the exit";
    }());
  }
}

TEST(Hub, AFramePastTheBoundEndsTheServerWithTheSizeAndTheBound) {
  const std::string why =
      "rust-analyzer's output cannot be read (frame of 1099511627776 bytes announced, past the bound of 268435456 "
      "bytes), so it was stopped";
  HubFixture f(Json{{"hover", "echo"}, {"announce", std::uint64_t{1} << 40}});
  f.run([&]() -> awaitable<void> {
    auto result = co_await hover(f, kCode, 1, 1);
    EXPECT_EQ(shown(result), "error: protocol error: " + why);
    auto status = co_await final_status_event(f);
    CO_ASSERT(status);  // else the end was never forwarded
    EXPECT_EQ(status->status.kind, ServerState::Kind::Failed);
    EXPECT_EQ(status->status.text, why);
  }());
  EXPECT_TRUE(HubFixture::gone_soon(f.starts().at(0).pid));
}

TEST(Hub, ADeadServersOtherDocumentsAreReopenedOneVersionUp) {
  HubFixture f(Json{{"hover", "echo"}});
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    EXPECT_TRUE(co_await hover_as(f, "second-script", kCode));
    EXPECT_TRUE(co_await hover_as(f, "third-script", kCode));
    const pid_t first = f.starts().at(0).pid;
    ::kill(first, SIGKILL);
    EXPECT_TRUE(HubFixture::gone_soon(first));
    // The waiter may still be noticing the death: give it a moment.
    co_await hub_pause(100ms);
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    EXPECT_EQ((co_await document_state(f)).first, 1) << "the caller's own text is unchanged";
    for (const char* other : {"second-script", "third-script"}) {
      const auto [version, open_in] = co_await document_state(f, other);
      EXPECT_EQ(version, 2) << other;
      EXPECT_TRUE(open_in) << other;
    }
  }());
  HubFixture::settle();
  const auto starts = f.starts();
  ASSERT_EQ(starts.size(), 2u);
  std::vector<std::int64_t> versions;
  for (const auto& open : f.received(starts[1].pid, "textDocument/didOpen"))
    versions.push_back(open["params"]["textDocument"]["version"].get<std::int64_t>());
  EXPECT_EQ(versions, (std::vector<std::int64_t>{1, 2, 2})) << "the caller's document first, then the others";
}

TEST(Hub, ConcurrentCallsAreEachAnsweredForTheirOwnCode) {
  HubFixture f(Json{{"hover", "echo"}, {"delay_ms", 50}});
  f.run([&]() -> awaitable<void> {
    using namespace core::async::asio::experimental::awaitable_operators;
    auto results =
        co_await core::async::on_own_strand([](HubFixture& fixture) -> awaitable<std::tuple<HoverResult, HoverResult>> {
          co_return co_await (hover(fixture, "let first = 1;\n", 1, 5) && hover(fixture, "let second = 2;\n", 1, 5));
        }(f));
    EXPECT_EQ(shown(std::get<0>(results)), "1:4 let first = 1;");
    EXPECT_EQ(shown(std::get<1>(results)), "1:4 let second = 2;");
  }());
}

TEST(Hub, StoresPublishedDiagnosticsAndAnnouncesEvents) {
  const Json publish = Json::parse(R"([
      {"range":{"start":{"line":1,"character":4},"end":{"line":1,"character":5}},"severity":2,"message":"unused"},
      {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":2}},"message":"on the generated line"}])");
  HubFixture f(Json{{"hover", "echo"}, {"publish", publish}});
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    bool ready = false;
    std::optional<HubEvent::Diagnostics> published;
    while (!published || !ready) {
      auto event = co_await f.events.pop();
      if (!event) break;
      if (auto* d = std::get_if<HubEvent::Diagnostics>(&event->value)) published = *d;
      if (auto* s = std::get_if<HubEvent::Status>(&event->value)) ready = ready || s->status == ServerState::ready();
    }
    CO_ASSERT(published);
    EXPECT_EQ(published->script, kScript);
    EXPECT_EQ(published->version, 1);
    CO_ASSERT(published->diagnostics.size() == 1u);  // the one on the generated line is left out
    EXPECT_EQ(published->diagnostics[0].message, "unused");
    EXPECT_EQ(published->diagnostics[0].spans.at(0).line_start, 1u);
    auto snapshot = co_await lsp_hub_document(*f.hub, kScript);
    CO_ASSERT(snapshot);
    CO_ASSERT(snapshot->lsp_diagnostics.size() == 1u);
    EXPECT_EQ(snapshot->lsp_diagnostics[0].range, (Range{{0, 4}, {0, 5}}));
  }());
}

TEST(Hub, EndsItsServersWhenItGoes) {
  HubFixture f(Json{{"hover", "echo"}});
  f.run([&]() -> awaitable<void> {
    EXPECT_TRUE(co_await hover(f, kCode, 1, 1));
    f.hub.reset();
    co_return;
  }());
  ASSERT_EQ(f.starts().size(), 1u);
  EXPECT_TRUE(HubFixture::gone_soon(f.starts()[0].pid));
}

}  // namespace
}  // namespace zephrin::lsp
