#include <signal.h>

#include <array>
#include <memory>
#include <tuple>
#include <utility>

#include <boost/asio/experimental/parallel_group.hpp>
#include <fmt/format.h>

#include "core/ansi/ansi.h"
#include "core/format/format.h"
#include "core/platform/process.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;
using asio::posix::stream_descriptor;
using async::error_code;
using Strand = asio::strand<async::Executor>;

/// What the time limit needs to stop a rustfmt run; touched only on the run's strand.
struct RunState {
  RunState(const Strand& strand, pid_t pid) : out(strand), err(strand), limit(strand), pid(pid) {}
  stream_descriptor out;
  stream_descriptor err;
  std::shared_ptr<stream_descriptor> in;
  asio::steady_timer limit;
  pid_t pid;
  bool finished = false;  // set before the child is reaped, so the kill never hits a reused id
  bool timed_out = false;
};

std::string without_carriage_returns_before_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') out.push_back(text[i]);
  return out;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// Writes the whole text, ignoring a failed write (rustfmt reports what it got), then closes the
// pipe so that rustfmt sees the end of its input.
asio::awaitable<void> feed_rustfmt_stdin(std::shared_ptr<stream_descriptor> stdin_pipe, std::string text) {
  (void)co_await asio::async_write(*stdin_pipe, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  error_code ignored;
  stdin_pipe->close(ignored);
}

// Everything the pipe gives until its end; a read error ends it like the end of the pipe.
asio::awaitable<std::string> read_to_end(stream_descriptor& pipe) {
  std::string out;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    out.append(buffer.data(), n);
    if (ec) break;
  }
  co_return out;
}

// Kills the whole process group (a rustup proxy or a wrapper script may have children holding the
// pipes) and stops every pipe operation, so the run's waits end.
asio::awaitable<void> enforce_limit(std::shared_ptr<RunState> state) {
  auto [ec] = co_await state->limit.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec || state->finished) co_return;
  state->timed_out = true;
  ::kill(-state->pid, SIGKILL);
  error_code ignored;
  state->out.cancel(ignored);
  state->err.cancel(ignored);
  if (state->in && state->in->is_open()) state->in->cancel(ignored);
}

void assign(stream_descriptor& descriptor, platform::Fd& fd) {
  descriptor.assign(fd.get());
  (void)fd.release();
}

// g++ 12 takes Asio's aligned frame allocation and its matching delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<FormatResult> run_on_strand(Strand strand, platform::Command command, std::string text,
                                            std::chrono::milliseconds time_limit) {
  auto child = platform::spawn(command);
  if (!child) co_return std::unexpected("rustfmt could not start: " + child.error().text());
  if (!child->stdin_pipe) co_return std::unexpected(std::string("no stdin"));

  auto state = std::make_shared<RunState>(strand, child->pid());
  state->in = std::make_shared<stream_descriptor>(strand);
  assign(*state->in, child->stdin_pipe);
  assign(state->out, child->stdout_pipe);
  assign(state->err, child->stderr_pipe);
  state->limit.expires_after(time_limit);
  asio::co_spawn(strand, enforce_limit(state), asio::detached);

  // Named first: g++ 12 may destroy temporaries of a co_await's full expression twice.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(strand, feed_rustfmt_stdin(state->in, std::move(text)), asio::deferred),
      asio::co_spawn(strand, read_to_end(state->out), asio::deferred),
      asio::co_spawn(strand, read_to_end(state->err), asio::deferred),
      asio::co_spawn(strand, child->async_wait(), asio::deferred));
  auto [order, feed_error, out_error, out, err_error, err, wait_error, status] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  (void)feed_error;
  state->finished = true;
  state->limit.cancel();

  if (state->timed_out)
    co_return std::unexpected(fmt::format("rustfmt did not finish within {} and was stopped", limit_text(time_limit)));
  if (wait_error) std::rethrow_exception(wait_error);
  if (out_error) std::rethrow_exception(out_error);
  if (err_error) std::rethrow_exception(err_error);
  if (!status) co_return std::unexpected(status.error().text());
  if (status->success()) co_return without_carriage_returns_before_lf(decode_utf8_lossy(out));
  co_return std::unexpected(trim(strip_ansi(decode_utf8_lossy(err))));
}
#pragma GCC diagnostic pop

}  // namespace

async::awaitable<FormatResult> run_rustfmt(const Toolchain& toolchain, std::string edition, std::string text,
                                           std::chrono::milliseconds time_limit) {
  auto command = tool_command(toolchain.name, toolchain.rustfmt);
  command.arg("--edition").arg(std::move(edition)).arg("--emit").arg("stdout").arg("--quiet");
  command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::Pipe;
  try {
    // One strand for the run: the time limit touches the pipes that the readers use.
    Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, run_on_strand(strand, std::move(command), std::move(text), time_limit),
                                      asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zephrin::core
