#include "core/cargo/cargo.h"

#include <utility>

#include "core/async/strand.h"
#include "core/process/pipe_reader.h"
#include "core/platform/process.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;

constexpr std::string_view kLinkerVariable = "CARGO_TARGET_X86_64_PC_WINDOWS_MSVC_LINKER";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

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

bool build_succeeded(const CargoOutcome& outcome) {
  return outcome.exit_code == 0 && outcome.messages.build_success != false;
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

namespace {

async::awaitable<Result<CargoOutcome>> run_cargo_once_on_strand(const CargoJob& job, const DiagnosticContext& context,
                                                               const RunEventSink& sink,
                                                               const async::CancellationToken& cancel) {
  using namespace asio::experimental::awaitable_operators;
  const auto start = std::chrono::steady_clock::now();
  auto started = platform::spawn_in_job(make_cargo_command(job));
  if (!started) co_return std::unexpected(started.error());
  platform::JobChild& cargo = *started;

  CargoOutcome outcome;
  const LineHandler on_stdout = [&](std::string line) { handle_cargo_message(outcome.messages, line, context); };
  const LineHandler on_stderr = [&](std::string line) {
    send_event(sink, RunEvent{RunEvent::BuildLine{line}});
    outcome.stderr_text += line;
    outcome.stderr_text += '\n';
  };
  bool cancelled = !co_await read_pipe_lines(std::move(cargo.child.stdout_pipe), std::move(cargo.child.stderr_pipe),
                                             on_stdout, on_stderr, cancel);
  if (!cancelled) {
    auto ended = co_await (cargo.child.async_wait() || cancel.cancelled());
    if (ended.index() == 1) {
      cancelled = true;
    } else {
      auto& status = std::get<0>(ended);
      // Dropping `started` on the way out ends whatever still runs in the job.
      if (!status) co_return std::unexpected(status.error());
      outcome.exit_code = status->code;
    }
  }
  if (cancelled) {
    (void)cargo.job.terminate();
    (void)co_await cargo.child.async_wait();
    outcome.cancelled = true;
    outcome.exit_code.reset();
    outcome.leftover_processes = co_await wait_job_drained(cargo.job);
  }
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  co_return outcome;
}

}  // namespace

async::awaitable<Result<CargoOutcome>> run_cargo_once(const CargoJob& job, const DiagnosticContext& context,
                                                      const RunEventSink& sink,
                                                      const async::CancellationToken& cancel) {
  co_return co_await async::on_own_strand(run_cargo_once_on_strand(job, context, sink, cancel));
}

async::awaitable<bool> query_msvc_host(const Toolchain& toolchain) {
  platform::Command command = tool_command(toolchain.name, toolchain.rustc);
  command.arg("-vV");
  command.stdin_mode = platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  auto child = platform::spawn(command);
  if (!child) co_return false;
  std::optional<std::string> host;
  const LineHandler on_stdout = [&](std::string line) {
    if (!host && line.starts_with("host: ")) host = line.substr(6);
  };
  const LineHandler ignore = [](std::string) {};
  // Never cancelled: rustc -vV ends by itself, and its pipes end with it.
  const async::CancellationToken never;
  (void)co_await read_pipe_lines(std::move(child->stdout_pipe), std::move(child->stderr_pipe), on_stdout, ignore,
                                 never);
  (void)co_await child->async_wait();
  co_return host && host->ends_with("windows-msvc");
}

}  // namespace zephrin::core
