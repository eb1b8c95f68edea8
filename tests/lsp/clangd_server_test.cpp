// The client against clangd, a real language server: framing both ways, the UTF-16 fallback, hover,
// completion and diagnostics on a text with non-ASCII characters, an unknown method, an orderly stop,
// and a kill from outside.
#include <gtest/gtest.h>

#include <signal.h>

#include "core/async/runtime.h"
#include "lsp/completion.h"
#include "lsp/diagnostics.h"
#include "lsp/document_uri.h"
#include "lsp/hover_text.h"
#include "lsp/position.h"
#include "tests/lsp/lsp_test_support.h"
#include "tests/lsp/standin_fixture.h"

namespace zephrin::lsp {
namespace {

using namespace std::chrono_literals;
using core::async::awaitable;
using core::log::Level;
using test::LogCapture;

constexpr auto kLimit = 30s;

// Lines 2 to 4 hold é (2 bytes, 1 unit) and U+1F600 (4 bytes, 2 units) before what the tests point
// at, enough that a byte column taken for a unit column lands on another token.
#define EMOJI "\xF0\x9F\x98\x80"
const std::string kScript =
    "struct Point { int xcoord; int ycoord; };\n"
    "const char* s = \"\xC3\xA9" EMOJI EMOJI EMOJI EMOJI
    "\"; int value = 42; int other = 7;\n"
    "const char* t = \"" EMOJI EMOJI EMOJI
    "\xC3\xA9\"; int bad = undefined_name;\n"
    "int f() { Point p; /* " EMOJI EMOJI EMOJI " */ return p.xc; }\n";
#undef EMOJI

// dir stands before file because members are initialised in the order of their declaration and
// file is built from dir. Both tests create the project outside the coroutine, so it outlasts the
// client.
struct ClangdProject {
  test::TempDir dir;
  std::filesystem::path file = dir / "main.cpp";
  StartOptions options() const {
    StartOptions o;
    // clangd goes in where the client expects rust-analyzer, which is why the log lines and error
    // texts checked below name rust-analyzer although clangd is running.
    o.toolchain.rust_analyzer = "/usr/bin/clangd";
    o.root = dir.path();
    o.target_dir = dir / "target";
    o.initialize_timeout = kLimit;
    o.stop_grace = 2s;
    return o;
  }
};

// Takes the next event off the queue, or gives nullopt once kLimit has passed, so a silent server
// ends the wait instead of hanging the test. The pop and the timer race under ||, which cancels
// the loser; index 0 is the pop. as_tuple returns the wait's error code as a value, so a cancelled
// timer throws nothing.
awaitable<std::optional<ServerEvent>> next_event(core::async::UnboundedQueue<ServerEvent>::Receiver& events) {
  using namespace core::async::asio::experimental::awaitable_operators;
  auto race = [&]() -> awaitable<std::optional<ServerEvent>> {
    core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, kLimit);
    auto first = co_await (events.pop() || timer.async_wait(core::async::asio::as_tuple(core::async::use_awaitable)));
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    co_return std::nullopt;
  };
  // The closure race holds the reference to events and must live until the coroutine made from it
  // has finished; awaiting it here sees to that.
  co_return co_await core::async::on_own_strand(race());
}

/// The byte column of `needle` in script line `line`.
std::uint32_t byte_column(std::uint32_t line, std::string_view needle) {
  std::string_view text = kScript;
  for (std::uint32_t i = 0; i < line; ++i) text.remove_prefix(text.find('\n') + 1);
  // Only the first match in the line counts, and the needle must be there: a failed find would be
  // cut down to 4294967295 and pass for a column.
  return static_cast<std::uint32_t>(text.substr(0, text.find('\n')).find(needle));
}

TEST(ClangdServer, SpeaksTheProtocolOverNonAsciiText) {
  ClangdProject project;
  // Empties the capture, so that the count of warnings at the end covers this run alone.
  LogCapture::instance().take();
  test::run_async([&]() -> awaitable<void> {
    auto started = co_await test::start_server(project.options());
    if (!started) co_return;
    auto& client = *started->client;
    EXPECT_TRUE(client.utf16) << "clangd counts UTF-16 units";
    EXPECT_EQ(client.server_name, "clangd");
    EXPECT_EQ(client.state.borrow(), ServerState::loading("loading workspace"));

    // The wrapper is the script with one prelude line on top, so script line n is wrapper line n +
    // 1. clangd gets this text, while the checks below count in script lines.
    const auto text = std::make_shared<const std::string>("// prelude\n" + kScript);
    const auto document = build_wrapper_document(4, client.utf16, text);
    const auto uri = path_to_file_uri(project.file);
    Json open = Json::object();
    open["textDocument"] = {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", *text}};
    EXPECT_TRUE(lsp_notify(*client.connection, "textDocument/didOpen", open));

    // Diagnostics: the undefined name, found in UTF-16 units and placed in characters of the script.
    std::optional<core::ScriptDiagnostic> diagnostic;
    // At most five events are looked at, of whatever kind, each awaited for up to kLimit.
    // Diagnostics that do not map into the script or do not name undefined_name are passed over.
    for (int i = 0; i < 5 && !diagnostic; ++i) {
      auto event = co_await next_event(started->events);
      if (!event) break;
      if (!std::holds_alternative<PublishDiagnostics>(*event)) continue;
      for (const auto& entry : std::get<PublishDiagnostics>(*event).diagnostics) {
        auto mapped = to_script_diagnostic(entry, document, parse_document_uri(uri));
        if (mapped && mapped->message.find("undefined_name") != std::string::npos) diagnostic = std::move(mapped);
      }
    }
    if (!diagnostic) {
      ADD_FAILURE() << "no diagnostic for the undefined name";
    } else {
      EXPECT_EQ(diagnostic->level, core::Severity::Error);
      EXPECT_EQ(diagnostic->spans.size(), 1u);
      if (!diagnostic->spans.empty()) {
        EXPECT_EQ(diagnostic->spans[0].line_start, 3u);
        // Characters before it: its byte column less 3 for each emoji and 1 for é.
        EXPECT_EQ(diagnostic->spans[0].col_start, byte_column(2, "undefined_name") - 3 * 3 - 1 + 1);
      }
    }

    // Hover on `value`, after é and the emoji on the same line.
    const auto value_column = byte_column(1, "value");
    // The word begins at byte 42 but at UTF-16 unit 33. The request points one byte further,
    // inside the word, and must reach clangd as unit 34; 43 sent unchanged would land on the
    // semicolon after the number.
    auto hover = co_await lsp_client_request(client, "textDocument/hover",
                                             to_wrapper_position(uri, document, 1, value_column + 1), kLimit, {});
    if (!hover || !hover->is_object()) {
      ADD_FAILURE() << (hover ? hover->dump() : hover.error().display());
    } else {
      const auto contents = render_hover_contents((*hover)["contents"]);
      EXPECT_NE(contents.value_or("").find("value"), std::string::npos) << contents.value_or("(none)");
      auto range = Range::from_json((*hover)["range"]);
      EXPECT_TRUE(range);
      if (range) {
        EXPECT_EQ(to_script_range(document, *range), (Range{{1, value_column}, {1, value_column + 5}}));
      }
    }

    // Completion after `p.xc`: the item's edit comes back in script bytes.
    const auto cursor = byte_column(3, "xc") + 2;
    Json params = to_wrapper_position(uri, document, 3, cursor);
    params["context"] = {{"triggerKind", 1}};
    auto completion = co_await lsp_client_request(client, "textDocument/completion", params, kLimit, {});
    if (!completion) {
      ADD_FAILURE() << completion.error().display();
    } else {
      // The protocol allows a bare array of items as well as a list object that holds them under
      // items.
      const Json& items = completion->is_object() ? (*completion)["items"] : *completion;
      std::optional<ScriptCompletion> xcoord;
      for (const auto& item : items)
        if (auto read = read_completion_item(item, document, 3, cursor);
            read && read->insert_text.find("xcoord") != std::string::npos)
          xcoord = std::move(read);
      if (!xcoord) {
        ADD_FAILURE() << "no xcoord in " << completion->dump().substr(0, 2000);
      } else {
        EXPECT_EQ(xcoord->range, (Range{{3, cursor - 2}, {3, cursor}}));
        EXPECT_EQ(xcoord->kind, CompletionKind::Field);
      }
    }

    // The server's own refusal must come through as an error of kind Server with its JSON-RPC
    // code, -32601 for a method not found.
    auto unknown = co_await lsp_client_request(client, "zephrin/unknownMethod", Json::object(), kLimit, {});
    EXPECT_FALSE(unknown);
    if (!unknown) {
      EXPECT_EQ(unknown.error().kind, LspError::Kind::Server);
      EXPECT_EQ(unknown.error().code, -32601);
    }

    co_await lsp_shutdown_server(client);
    EXPECT_EQ(client.handler->current_state(), ServerState::stopped());
  }());
  std::vector<test::LoggedEvent> logged;
  for (auto& e : LogCapture::instance().take()) logged.push_back(e);
  std::size_t warnings = 0;
  for (const auto& e : logged) {
    if (e.level != Level::Warn || e.target != "zephrin_lsp::client") continue;
    ++warnings;
    EXPECT_EQ(e.message, "rust-analyzer did not accept utf-8 positions; converting UTF-16 columns");
  }
  EXPECT_EQ(warnings, 1u) << "the fallback's one WARN, and none from the orderly stop";
}

TEST(ClangdServer, AKillFromOutsideIsAnUnexpectedEnd) {
  ClangdProject project;
  LogCapture::instance().take();
  test::run_async([&]() -> awaitable<void> {
    auto started = co_await test::start_server(project.options());
    if (!started) co_return;
    auto& client = *started->client;
    ::kill(static_cast<pid_t>(*client.pid), SIGKILL);
    // kill only sends the signal, so the state below can be relied on only after the client has
    // seen the exit.
    EXPECT_TRUE(co_await lsp_wait_exited(client, kLimit));
    const auto state = client.handler->current_state();
    EXPECT_EQ(state.kind, ServerState::Kind::Failed);
    EXPECT_TRUE(state.text.starts_with("rust-analyzer exited (signal: 9 (SIGKILL))")) << state.text;
    auto later = co_await lsp_client_request(client, "textDocument/hover", Json::object(), kLimit, {});
    EXPECT_EQ(later ? std::string("answered") : later.error().display(), "rust-analyzer is not running");
    EXPECT_TRUE(read_connection_flag(client));
  }());
}

}  // namespace
}  // namespace zephrin::lsp
