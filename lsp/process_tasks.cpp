/*
 * Watches a server process from two coroutines that share a StderrTail. lsp_stderr_task cuts the
 * pipe's bytes into lines and pushes them to the tail, while lsp_wait_task waits for the process
 * and adds the joined tail to the text of an unrequested end. The tail is locked by a mutex, so
 * the two may touch it from different threads. The waiter publishes the final state before it
 * raises `exited`.
 */
#include "lsp/process_tasks.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "core/platform/fd_stream.h"
#include "core/platform/signals.h"
#include "core/text/utf8.h"
#include "lsp/lsp_log_targets.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;

/// Collects one stderr line at a time and hands each over; bytes past the line bound are dropped,
/// all but the first, which tells whether the cut falls inside a character.
class StderrLines {
 public:
  explicit StderrLines(std::shared_ptr<StderrTail> tail) : tail_(std::move(tail)) {}

  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto feed = bytes.find('\n');
      const auto piece = bytes.substr(0, feed);
      // Holds at most 16385 bytes, one more than a line may keep; the extra byte lets utf8_cut see
      // whether the bound splits a character. A 20000-byte line is stored up to there and the rest
      // is skipped until its feed.
      if (line_.size() <= kMaxStderrLine) line_.append(piece.substr(0, kMaxStderrLine + 1 - line_.size()));
      if (feed == std::string_view::npos) return;
      finish();
      bytes.remove_prefix(feed + 1);
    }
  }
  void end() {
    // Hands over a last line that had no feed; the test avoids an empty entry when the output
    // ended with one.
    if (!line_.empty()) finish();
  }

 private:
  void finish() {
    // Empties line_ before any return, so the next line starts fresh even once broken_ is set.
    std::string line = std::exchange(line_, {});
    if (broken_) return;
    if (line.ends_with('\r')) line.pop_back();
    // A cut line ends at a character boundary, so the cut itself is not taken for bad text.
    line.resize(core::utf8_cut(line, kMaxStderrLine));
    if (!core::is_valid_utf8(line)) {
      broken_ = true;
      return;
    }
    core::log::debug(kServerLogTarget, line);
    tail_->push(std::move(line));
  }

  std::shared_ptr<StderrTail> tail_;
  std::string line_;
  bool broken_ = false;
};

}  // namespace

void StderrTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  // Lines are added one at a time, so dropping one at the bound is enough to stay within it.
  if (lines_.size() == kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string StderrTail::joined() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += " | ";
    text += lines_[i];
  }
  return text;
}

awaitable<void> lsp_stderr_task(core::platform::Fd stderr_pipe, std::shared_ptr<StderrTail> tail) {
  auto executor = co_await asio::this_coro::executor;
  core::platform::FdStream pipe(executor, stderr_pipe.release());
  StderrLines lines(tail);
  std::array<char, 8192> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // Takes the bytes before looking at the error, so data that arrives together with one is kept.
    // End of file also comes as an error and leaves the loop.
    if (n > 0) lines.take(std::string_view(buffer.data(), n));
    if (ec) break;
  }
  lines.end();
}

std::string server_exit_text(const core::ChildOutcome& outcome) {
  if (outcome.holder_lost) return core::holder_lost_text("rust-analyzer");
  if (std::holds_alternative<core::ProcessEnd::Exited>(outcome.end.value)) {
    // A signal takes precedence over the exit code, and a missing code reads as 0.
    if (outcome.signal)
      return fmt::format("rust-analyzer exited (signal: {} ({}))", *outcome.signal,
                         core::platform::signal_name(*outcome.signal));
    return fmt::format("rust-analyzer exited (exit code: {})", outcome.exit_code.value_or(0));
  }
  if (const auto* failed = std::get_if<core::ProcessEnd::Error>(&outcome.end.value))
    return "rust-analyzer could not be waited on: " + failed->text;
  // Reached by an end that is neither Exited nor Error, such as Cancelled.
  return "rust-analyzer was stopped";
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<void> lsp_wait_task(core::ChildRun run, WaitTaskParts parts) {
  auto started = parts.started;
  // Set before `run` is moved into run_child. The callback owns a copy of the sender, and the
  // send's result is dropped because nothing here depends on its being received.
  run.on_started = [started](core::platform::ProcessId pid) { (void)started.send(pid); };
  auto outcome = co_await core::run_child(std::move(run), parts.kill_switch);
  if (!outcome) {
    (void)parts.started.send(std::unexpected(outcome.error()));
    // State first, flag second, as at the end of the function: whoever wakes on `exited` can
    // already read the final state.
    parts.handler->set_final_state(ServerState::failed(outcome.error().text()));
    parts.exited.send_if_changed(true);
    co_return;
  }
  // The runner has read the stderr pipe to its end (or given up on it), so the tail is complete.
  const auto fault = parts.connection ? parts.connection->fault() : std::nullopt;
  // A fault outranks a requested stop, so a faulted connection ends in Failed even when `stopping`
  // is set.
  const bool requested =
      !fault && (parts.stopping->load() || std::holds_alternative<core::ProcessEnd::Cancelled>(outcome->end.value));
  if (requested) {
    parts.handler->set_final_state(ServerState::stopped());
  } else {
    std::string text = fault ? fault->text : server_exit_text(*outcome);
    // Gives, for example, "rust-analyzer exited (exit code: 101): first line | second line".
    if (auto tail = parts.tail->joined(); !tail.empty()) text += ": " + tail;
    core::log::warn(kClientLogTarget, text);
    parts.handler->set_final_state(ServerState::failed(std::move(text)));
  }
  parts.exited.send_if_changed(true);
}
#pragma GCC diagnostic pop

}  // namespace zephrin::lsp
