/*
 * Answers hover and completion requests at a caret in a script. Both entry points convert the
 * caret, take the script's call turn, bring the text into a ready server, and then run an attempt
 * that may be repeated. An attempt takes a fresh document snapshot, maps the caret into the
 * wrapper and sends the request. The turn is held until the result is built, so it covers all the
 * attempts.
 */
#include "lsp/hub/hover_and_completion.h"

#include "lsp/hub/acquire.h"
#include "lsp/hub/document_lookup.h"
#include "lsp/position.h"

namespace zephrin::lsp {
namespace {

using core::async::awaitable;

// Answers with these codes mean that the server dropped the request, so the same question may
// succeed later.
constexpr std::int64_t kRequestCancelled = -32800;
constexpr std::int64_t kContentModified = -32801;
constexpr std::int64_t kServerCancelled = -32802;

/// A script position: 0-based line index and UTF-8 byte column.
struct Caret {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

Caret caret_of(const CodeAtCaret& ask) {
  return Caret{ask.line == 0 ? 0 : ask.line - 1, utf8_column_of(ask.code, ask.line, ask.column)};
}

/// One request at the caret against the document as it is now, with the answer and the wrapper the
/// position was mapped with.
struct Answered {
  Json result;
  // Kept with the answer because positions in it refer to this wrapper, and the hub may hold a
  // newer one by the time they are mapped back.
  std::shared_ptr<const WrapperDocument> wrapper;
};

/// The requests made at the caret.
enum class CaretRequest { Hover, Completion };

awaitable<std::expected<Answered, LspError>> ask_once(LspHub& hub, const std::string& script_name, CaretRequest request,
                                                      Caret caret, const core::async::CancellationToken& token) {
  // Looked up anew on each call, so a repeated attempt uses the server and wrapper that are
  // current then.
  auto snapshot = co_await lsp_hub_document(hub, script_name);
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  Json params = to_wrapper_position(snapshot->uri, *snapshot->wrapper, caret.line, caret.column);
  const bool completion = request == CaretRequest::Completion;
  if (completion) params["context"] = Json{{"triggerKind", 1}};
  const char* method = completion ? "textDocument/completion" : "textDocument/hover";
  // The time limit applies to this one request, so a repeated attempt starts with a full limit
  // again.
  auto result =
      co_await lsp_client_request(*snapshot->client, method, std::move(params), hub.options.request_timeout, token);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return Answered{std::move(*result), snapshot->wrapper};
}

/// Takes the script's call turn, then acquires; the turn is held until the caller lets it go.
awaitable<std::expected<core::async::AsyncMutex::Guard, LspError>> acquire_in_turn(
    const std::shared_ptr<LspHub>& hub, const std::string& script_name, std::string code,
    const core::async::CancellationToken& token) {
  // The turn comes before opening, so a waiting call does not put its text in place while an
  // earlier call is still asking about its own. If acquiring fails, the guard is destroyed on
  // return and the turn is free again.
  auto turn = co_await hub->lock_calls(script_name, token);
  if (!turn) co_return std::unexpected(LspError::cancelled());
  if (auto acquired = co_await lsp_hub_acquire(hub, script_name, std::move(code), token); !acquired)
    co_return std::unexpected(std::move(acquired.error()));
  co_return std::move(*turn);
}

}  // namespace

// Kind Cancelled, which comes from the caller's own token, is not retryable, although one of the
// server codes has a similar name. Timeouts are not either.
bool is_retryable(const LspError& error) {
  return error.kind == LspError::Kind::Server &&
         (error.code == kRequestCancelled || error.code == kContentModified || error.code == kServerCancelled);
}

awaitable<std::expected<std::optional<std::string>, LspError>> hub_hover(std::shared_ptr<LspHub> hub,
                                                                         std::string script_name, CodeAtCaret ask,
                                                                         core::async::CancellationToken token) {
  // Must be computed before ask.code is moved away below, since the column conversion reads the
  // text.
  const Caret caret = caret_of(ask);
  auto turn = co_await acquire_in_turn(hub, script_name, std::move(ask.code), token);
  if (!turn) co_return std::unexpected(std::move(turn.error()));
  using Result = std::expected<std::optional<std::string>, LspError>;
  // Capturing by reference holds because the retry loop is awaited to its end inside this frame.
  std::function<awaitable<Result>()> attempt = [&]() -> awaitable<Result> {
    auto answered = co_await ask_once(*hub, script_name, CaretRequest::Hover, caret, token);
    if (!answered) co_return std::unexpected(std::move(answered.error()));
    // An answer without text is a success holding nullopt, so it is not repeated as an error would
    // be.
    co_return hover_text_of_answer(answered->result);
  };
  co_return co_await retry_while_cancelled<std::optional<std::string>>(std::move(attempt), hub->options.retry_step);
}

awaitable<std::expected<CompletionList, LspError>> hub_complete(std::shared_ptr<LspHub> hub, std::string script_name,
                                                                CodeAtCaret ask, std::optional<std::uint64_t> max_items,
                                                                core::async::CancellationToken token) {
  const Caret caret = caret_of(ask);
  auto turn = co_await acquire_in_turn(hub, script_name, std::move(ask.code), token);
  if (!turn) co_return std::unexpected(std::move(turn.error()));
  using Entries = std::vector<ScriptCompletion>;
  using Result = std::expected<Entries, LspError>;
  std::function<awaitable<Result>()> attempt = [&]() -> awaitable<Result> {
    auto answered = co_await ask_once(*hub, script_name, CaretRequest::Completion, caret, token);
    if (!answered) co_return std::unexpected(std::move(answered.error()));
    // Uses the wrapper that came with the answer and the caret in script coordinates, not the
    // mapped position that was sent.
    co_return completion_entries_of_answer(answered->result, *answered->wrapper, caret.line, caret.column);
  };
  auto entries = co_await retry_while_cancelled<Entries>(std::move(attempt), hub->options.retry_step);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  // Without a given maximum, 50 entries are kept. A maximum of 0 gives an empty list, marked
  // truncated if there were entries.
  co_return completion_list_of(*entries, max_items.value_or(50));
}

}  // namespace zephrin::lsp
