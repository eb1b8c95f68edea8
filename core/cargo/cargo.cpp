#include "core/cargo/cargo.h"

#include <utility>

#include "core/ansi/ansi.h"
#include "core/platform/signals.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kLinkerVariable = "CARGO_TARGET_X86_64_PC_WINDOWS_MSVC_LINKER";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// As many of the last lines of a tool's standard error as a report of its end shows.
constexpr std::size_t kExitTextLines = 20;
constexpr std::size_t kExitTextBytes = std::size_t{16} << 10;

/// The last `kExitTextLines` lines of `text` without colours, as many of them whole as fit in
/// `kExitTextBytes`; a last line longer than that keeps its start, and says how much is left out.
std::string last_lines(std::string_view text) {
  text = trim_end_ascii(text, kAsciiWhiteSpace);
  std::size_t start = 0;
  std::size_t feeds = 0;
  for (std::size_t at = text.size(); at > 0; --at) {
    if (text[at - 1] == '\n' && ++feeds == kExitTextLines) {
      start = at;
      break;
    }
  }
  const std::string plain = strip_ansi(text.substr(start));
  std::string_view shown = plain;
  while (shown.size() > kExitTextBytes) {
    const std::size_t feed = shown.find('\n');
    if (feed == std::string_view::npos) {
      const std::size_t kept = utf8_cut(shown, kExitTextBytes);
      return std::string(shown.substr(0, kept)) + cut_line_mark(shown.size() - kept);
    }
    shown.remove_prefix(feed + 1);
  }
  return std::string(shown);
}

}  // namespace

std::string_view cargo_command_text(CargoCommand command) {
  switch (command) {
    case CargoCommand::Build: return "build";
    case CargoCommand::Check: return "check";
    case CargoCommand::Clippy: return "clippy";
    case CargoCommand::Test: return "test";
  }
  return "build";
}

CargoEnd cargo_end(const CargoOutcome& outcome) {
  if (std::holds_alternative<ProcessEnd::Cancelled>(outcome.end.value)) return CargoEnd::Cancelled;
  if (outcome.holder_lost) return CargoEnd::HolderLost;
  return build_succeeded(outcome) ? CargoEnd::Succeeded : CargoEnd::Failed;
}

bool build_succeeded(const CargoOutcome& outcome) {
  return outcome.exit_code == 0 && outcome.messages.build_success != false;
}

std::optional<std::string> cargo_signal_text(const CargoOutcome& outcome) {
  if (!outcome.signal) return std::nullopt;
  return "cargo was ended by " + platform::signal_description(*outcome.signal);
}

std::optional<std::string> cargo_exit_text(const CargoOutcome& outcome) {
  if (cargo_end(outcome) != CargoEnd::Failed || outcome.signal || !outcome.exit_code || *outcome.exit_code == 0)
    return std::nullopt;
  std::string text = "cargo exited with code " + std::to_string(*outcome.exit_code);
  if (outcome.stderr_cut) text += " " + std::string(kCargoStderrLeftOutNote);
  const std::string last = last_lines(outcome.stderr_text);
  if (!last.empty()) text += "; its last lines:\n" + last;
  return text;
}

platform::Command make_cargo_command(const CargoJob& job) {
  platform::Command command = tool_command(job.toolchain.name, job.toolchain.cargo);
  command.arg(std::string(cargo_command_text(job.command)))
      .arg("--bin")
      .arg(job.bin)
      .arg("--message-format=json-diagnostic-rendered-ansi")
      .arg("--color=always");
  if (job.command == CargoCommand::Test) command.arg("--no-run");
  if (job.release) command.arg("--release");
  if (job.offline) command.arg("--offline");
  command.working_dir = job.folder;
  command.set_env("CARGO_TARGET_DIR", job.target_dir.string());
  command.set_env("CARGO_TERM_PROGRESS_WHEN", "never");
  // Only a Windows MSVC host ever gets here with use_lld set (the host query decides).
  if (job.use_lld) command.set_env(std::string(kLinkerVariable), "rust-lld.exe");
  else command.remove_env(std::string(kLinkerVariable));
  command.stdin_mode = platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  return command;
}

bool stderr_says_lld_missing(std::string_view stderr_text) {
  const std::string text = lower_ascii(stderr_text);
  return contains(text, "rust-lld") && (contains(text, "not found") || contains(text, "could not be found"));
}

bool stderr_says_network_failure(std::string_view stderr_text) {
  const std::string text = lower_ascii(stderr_text);
  return (contains(text, "failed to download") &&
          (contains(text, "network") || contains(text, "could not resolve") || contains(text, "timed out"))) ||
         contains(text, "failed to query replaced source registry") || contains(text, "[6] could not resolve host");
}

async::awaitable<Result<CargoOutcome>> run_cargo_once(const CargoJob& job, const DiagnosticContext& context,
                                                      const RunEventSink& sink,
                                                      const async::CancellationToken& cancel) {
  const auto start = std::chrono::steady_clock::now();
  CargoOutcome outcome;
  CargoStderrKeeper errors;
  ChildRun run;
  run.command = make_cargo_command(job);
  // The runner calls both handlers from one task and never after it returns.
  run.stdout_reader = LineHandler([&](std::string line) { handle_cargo_message(outcome.messages, line, context); });
  run.stderr_reader = LineHandler([&](std::string line) {
    errors.append(line);
    errors.append("\n");
    send_event(sink, RunEvent{RunEvent::BuildLine{std::move(line)}});
  });
  auto ran = co_await run_child(std::move(run), cancel);
  outcome.stderr_cut = errors.left_out();
  outcome.stderr_text = errors.take();
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (auto* failed = std::get_if<ProcessEnd::Error>(&ran->end.value); failed && !ran->holder_lost)
    co_return std::unexpected(Error{std::move(failed->text)});
  static_cast<ChildOutcome&>(outcome) = std::move(*ran);
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  co_return outcome;
}

async::awaitable<bool> query_msvc_host(const Toolchain& toolchain) {
  std::optional<std::string> host;
  ChildRun run;
  run.command = tool_command(toolchain.name, toolchain.rustc);
  run.command.arg("-vV");
  run.stdout_reader = LineHandler([&host](std::string line) {
    if (!host && line.starts_with("host: ")) host = line.substr(6);
  });
  const async::CancellationToken never;  // rustc -vV ends by itself
  auto ran = co_await run_child(std::move(run), never);
  co_return (ran && host && host->ends_with("windows-msvc"));
}

}  // namespace zephrin::core
