#include "core/output/stderr_pump.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics/panic.h"
#include "core/logging/log.h"
#include "core/logging/log_targets.h"
#include "core/output/output_decode.h"
#include "core/output/sink_room.h"
#include "core/platform/fd_stream.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;

constexpr std::size_t kStderrReadSize = 0x4000;
constexpr auto kPartialLineDelay = std::chrono::milliseconds(100);
// One endless line without pauses is handed on in pieces of about this size (held text is decoded
// text, so any cut is at a character boundary).
constexpr std::size_t kHeldTextLimit = 0x10000;

/// What the read loop and its flush timer share; both run on one strand.
struct StderrState {
  std::shared_ptr<PanicSlot> panic_slot;
  SharedCapture capture;
  RunEventSink sink;
  DiagnosticContext context;
  std::string utf8_tail;
  std::string held;
  /// Dropped from the front of the stream while the text so far may still be it; empty once decided.
  std::string leading_notice;
  /// Bumped by every completed read, so a timer armed before it does nothing.
  std::uint64_t generation = 0;
};

void flush_stderr_text(StderrState& state, std::string text) {
  if (text.empty()) return;
  auto mapped = find_script_panic(text, state.context.bin_name, state.context.script_lines, state.context.display_name,
                                  state.context.crate_folder);
  if (mapped.panic && state.panic_slot) state.panic_slot->store_first(std::move(*mapped.panic));
  if (state.capture) {
    if (has_listener(state.sink)) state.capture->push_text(OutputStream::Stderr, mapped.text);
    else state.capture->push_owned_text(OutputStream::Stderr, std::move(mapped.text));
  }
  send_event(state.sink, RunEvent{RunEvent::Stderr{std::move(mapped.text)}});
}

// Where the complete lines of `held`, the last of which ends at `last_feed`, may be handed on: a
// panic's header line waits for the line of its message, which comes in writes of its own.
std::size_t ready_end(std::string_view held, std::size_t last_feed) {
  const std::size_t previous = last_feed == 0 ? std::string_view::npos : held.rfind('\n', last_feed - 1);
  const std::size_t line_start = previous == std::string_view::npos ? 0 : previous + 1;
  if (is_panic_header(held.substr(line_start, last_feed + 1 - line_start))) return line_start;
  return last_feed + 1;
}

void flush_held(StderrState& state) {
  std::string text = std::move(state.held);
  state.held.clear();
  flush_stderr_text(state, std::move(text));
}

/// Drops the notice from the front of the held text once it is all there; true while the text held
/// may still be the notice's start, which then waits for more.
bool drop_leading_notice(StderrState& state) {
  std::string& notice = state.leading_notice;
  if (notice.empty()) return false;
  if (state.held.size() < notice.size() && notice.starts_with(state.held)) return true;
  if (state.held.starts_with(notice)) state.held.erase(0, notice.size());
  notice.clear();
  return state.held.empty();
}

// The read stays outstanding while the held partial line is flushed by a timer: cancelling a read
// to make room for a flush could lose the bytes it had already taken.
async::awaitable<void> stderr_loop(int fd, std::shared_ptr<FirstOutputCell> first_output,
                                   std::shared_ptr<StderrState> state) {
  auto executor = co_await asio::this_coro::executor;
  platform::FdStream stream(executor);
  asio::steady_timer timer(executor);
  async::error_code ec;
  if (fd >= 0) stream.assign(fd, ec);
  std::vector<char> buffer(kStderrReadSize);
  for (;;) {
    // A consumer that is behind holds the program at its pipe, not this thread.
    co_await wait_for_sink_room(state->sink, OutputStream::Stderr);
    const std::size_t n =
        co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    ++state->generation;
    timer.cancel();
    if (ec || n == 0) break;  // a read error ends the stream like its end does
    state->held += decode_output_chunk(state->utf8_tail, std::string_view(buffer.data(), n));
    if (drop_leading_notice(*state)) continue;
    if (first_output) first_output->set(std::chrono::steady_clock::now());
    if (const auto feed = state->held.rfind('\n'); feed != std::string::npos) {
      if (const std::size_t end = ready_end(state->held, feed); end > 0) {
        std::string rest = state->held.substr(end);
        state->held.resize(end);
        flush_held(*state);
        state->held = std::move(rest);
      }
    }
    if (state->held.size() >= kHeldTextLimit) flush_held(*state);
    if (!state->held.empty()) {
      timer.expires_after(kPartialLineDelay);
      timer.async_wait([state, armed = state->generation](const async::error_code& wait_ec) {
        if (wait_ec || armed != state->generation) return;
        flush_held(*state);
      });
    }
  }
  state->held += flush_output_tail(state->utf8_tail);
  flush_held(*state);
}

}  // namespace

async::awaitable<void> pump_stderr(platform::Fd pipe, std::shared_ptr<FirstOutputCell> first_output,
                                   std::shared_ptr<PanicSlot> panic_slot, SharedCapture capture, RunEventSink sink,
                                   DiagnosticContext context, std::string leading_notice) {
  try {
    auto state = std::make_shared<StderrState>();
    state->leading_notice = std::move(leading_notice);
    state->panic_slot = std::move(panic_slot);
    state->capture = std::move(capture);
    state->sink = std::move(sink);
    state->context = std::move(context);
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    const int fd = pipe.release();
    auto loop = stderr_loop(fd, std::move(first_output), std::move(state));
    co_await asio::co_spawn(strand, std::move(loop), asio::use_awaitable);
  } catch (const std::exception& e) {
    // Only exhaustion can get here (allocation); the pump ends as at the end of its stream.
    log::warn(kEngineLogTarget, "stderr pump stopped", {log::field("error", e.what())});
  }
}

}  // namespace zephrin::core
