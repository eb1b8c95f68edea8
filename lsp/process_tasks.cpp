#include "lsp/process_tasks.h"

#include <string.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/async/strand.h"
#include "core/log.h"
#include "core/text/utf8.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;

constexpr std::string_view kClientTarget = "zephrin_lsp::client";
constexpr std::string_view kServerTarget = "rust_analyzer";

/// Collects one stderr line at a time and hands each over; bytes past the line bound are dropped.
class StderrLines {
 public:
  explicit StderrLines(std::shared_ptr<StderrTail> tail) : tail_(std::move(tail)) {}

  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto feed = bytes.find('\n');
      const auto piece = bytes.substr(0, feed);
      if (line_.size() < kMaxStderrLine) line_.append(piece.substr(0, kMaxStderrLine - line_.size()));
      if (feed == std::string_view::npos) return;
      finish();
      bytes.remove_prefix(feed + 1);
    }
  }
  void end() {
    if (!line_.empty()) finish();
  }

 private:
  void finish() {
    std::string line = std::exchange(line_, {});
    if (broken_) return;
    if (line.ends_with('\r')) line.pop_back();
    if (line.size() == kMaxStderrLine) {
      // A cut line ends at a character boundary, so the cut itself is not taken for bad text.
      std::size_t cut = line.size();
      while (cut > 0 && (static_cast<unsigned char>(line[cut - 1]) & 0xC0) == 0x80) --cut;
      if (cut > 0 && static_cast<unsigned char>(line[cut - 1]) >= 0xC0) --cut;
      if (core::is_valid_utf8(std::string_view(line).substr(0, cut))) line.resize(cut);
    }
    if (!core::is_valid_utf8(line)) {
      broken_ = true;
      return;
    }
    core::log::debug(kServerTarget, line);
    tail_->push(std::move(line));
  }

  std::shared_ptr<StderrTail> tail_;
  std::string line_;
  bool broken_ = false;
};

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
}

awaitable<core::Result<core::platform::ExitStatus>> wait_exit(core::platform::Child& child) {
  co_return co_await child.async_wait();
}

/// Waits for the process to end or the kill switch to fire; true when the process ended first.
awaitable<bool> ended_or_killed(core::platform::Child& child, core::async::CancellationToken kill_switch) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (wait_exit(child) || kill_switch.cancelled());
  co_return first.index() == 0;
}

/// Waits until `drained` is set, at most a short while (a grandchild may hold the pipe open).
awaitable<void> drained_or_late(core::async::Event drained) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
  co_await (drained.wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

}  // namespace

void StderrTail::push(std::string line) {
  std::lock_guard lock(mutex_);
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
  asio::posix::stream_descriptor pipe(executor, stderr_pipe.release());
  StderrLines lines(tail);
  std::array<char, 8192> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) lines.take(std::string_view(buffer.data(), n));
    if (ec) break;
  }
  lines.end();
  tail->drained.set();
}

std::string server_exit_text(const core::Result<core::platform::ExitStatus>& status) {
  if (!status) return "rust-analyzer could not be waited on: " + status.error().text();
  if (status->signal != 0)
    return fmt::format("rust-analyzer exited (signal: {} ({}))", status->signal, signal_name(status->signal));
  return fmt::format("rust-analyzer exited (exit code: {})", status->code);
}

awaitable<void> lsp_wait_task(WaitTaskParts parts) {
  auto& child = parts.process.child;
  bool killed = false;
  const bool ended = co_await core::async::on_own_strand(ended_or_killed(child, parts.kill_switch));
  if (!ended) {
    // Killed only if it was still running: one that died on its own just before is reported as such.
    auto polled = child.try_wait();
    killed = !polled || !polled->has_value();
    (void)parts.process.job.terminate();
    (void)child.kill();
  }
  auto status = co_await child.async_wait();
  (void)parts.process.job.terminate();

  const bool requested = parts.stopping->load() || killed;
  if (requested) {
    parts.handler->set_final_state(ServerState::stopped());
  } else {
    // The last lines may still be on their way: give the stderr task a moment to read them.
    co_await core::async::on_own_strand(drained_or_late(parts.tail->drained));
    std::string text = server_exit_text(status);
    if (auto tail = parts.tail->joined(); !tail.empty()) text += ": " + tail;
    core::log::warn(kClientTarget, text);
    parts.handler->set_final_state(ServerState::failed(std::move(text)));
  }
  parts.exited.send_if_changed(true);
  // `parts` ends in reverse order: the job (its group killed first), the process, and `exited` last.
}

}  // namespace zephrin::lsp
