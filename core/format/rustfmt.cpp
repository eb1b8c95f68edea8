#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/ansi/ansi.h"
#include "core/format/format.h"
#include "core/platform/signals.h"
#include "core/process/child_run.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

std::string without_carriage_returns_before_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') out.push_back(text[i]);
  return out;
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

/// Collects one of rustfmt's outputs up to `max_bytes`; past that it keeps nothing more and has
/// rustfmt stopped, since what it writes can no longer become a script.
struct BoundedOutput {
  BoundedOutput(std::uint64_t limit, async::CancellationToken on_overflow)
      : max_bytes(limit), stop(std::move(on_overflow)) {}

  std::string bytes;
  std::uint64_t max_bytes;
  bool overflowed = false;
  async::CancellationToken stop;

  ChunkHandler handler() {
    return ChunkHandler([this](std::string_view chunk) {
      if (overflowed) return;
      if (chunk.size() > max_bytes - bytes.size()) {
        overflowed = true;
        stop.cancel();
        return;
      }
      bytes.append(chunk);
    });
  }
};

}  // namespace

// The input is written by a task of its own while both outputs are read, so neither side can block
// the other. rustfmt runs in a job: a rustup proxy or a wrapper script may start children that hold
// the pipes, and the time limit must end them all.
async::awaitable<FormatResult> run_rustfmt(const Toolchain& toolchain, std::string edition, std::string text,
                                           std::chrono::milliseconds time_limit, std::uint64_t max_output_bytes) {
  const async::CancellationToken stop;  // rustfmt is not cancelled; its limits end it
  BoundedOutput out(max_output_bytes, stop);
  BoundedOutput err(max_output_bytes, stop);
  ChildRun run;
  run.command = tool_command(toolchain.name, toolchain.rustfmt);
  run.command.arg("--edition").arg(std::move(edition)).arg("--emit").arg("stdout").arg("--quiet");
  run.stdin_source = std::move(text);
  run.stdout_reader = out.handler();
  run.stderr_reader = err.handler();
  run.time_limit = time_limit;
  auto ran = co_await run_child(std::move(run), stop);
  if (!ran) co_return std::unexpected("rustfmt could not start: " + ran.error().text());
  // Whether rustfmt managed to exit before it was stopped does not matter: its output is incomplete.
  if (out.overflowed || err.overflowed)
    co_return std::unexpected(fmt::format("rustfmt wrote more than {} and was stopped", size_text(max_output_bytes)));
  const ProcessEnd& end = ran->end;
  if (std::holds_alternative<ProcessEnd::TimedOut>(end.value))
    co_return std::unexpected(fmt::format("rustfmt did not finish within {} and was stopped", limit_text(time_limit)));
  if (const auto* failed = std::get_if<ProcessEnd::Error>(&end.value))
    co_return std::unexpected(ran->holder_lost ? holder_lost_text("rustfmt") : failed->text);
  // Killed (out of memory, say), rustfmt leaves no message of its own.
  if (ran->signal) co_return std::unexpected("rustfmt was ended by " + platform::signal_description(*ran->signal));
  if (std::holds_alternative<ProcessEnd::Exited>(end.value) && ran->exit_code == 0)
    co_return without_carriage_returns_before_lf(decode_utf8_lossy(out.bytes));
  const std::string plain = strip_ansi(decode_utf8_lossy(err.bytes));
  co_return std::unexpected(std::string(trim_ascii(plain, kAsciiWhiteSpace)));
}

}  // namespace zephrin::core
