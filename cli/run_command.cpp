// run and test: one run of a script file through the engine, streamed as text or printed as one JSON
// object, ending in the exit code of the run's status.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/console_queue.h"
#include "cli/diagnostics_output.h"
#include "cli/run_report_json.h"
#include "cli/script_file.h"
#include "cli/terminal.h"
#include "cli/text_output.h"
#include "core/async/runtime.h"
#include "core/engine/run_report.h"
#include "core/engine/run_request.h"
#include "core/overloaded.h"

namespace zephrin::cli {
namespace {

// The request counts in milliseconds and the runner adds the limit to a clock reading: a century
// is beyond any run and far from overflow.
constexpr double kMaxTimeoutMs = 100.0 * 365.25 * 24 * 3600 * 1000;

std::chrono::milliseconds timeout_duration(double seconds) {
  // Never shorter than asked; the command line has refused negative and non-finite values.
  const double ms = std::ceil(std::clamp(seconds * 1000.0, 0.0, kMaxTimeoutMs));
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

int exit_code_of(const core::RunReport& report) {
  using S = core::RunStatus;
  return std::visit(core::Overloaded{
                        [](const S::Success&) { return 0; },
                        [&](const S::Failed&) { return report.exit_code.value_or(1); },
                        [](const S::CompileError&) { return 1; },
                        [](const S::Cancelled&) { return 130; },
                        [](const S::TimedOut&) { return 124; },
                        [](const S::Error&) { return 1; },
                    },
                    report.status.value);
}

/// The report on both streams, as text or as the one JSON object, and the exit code of its status.
int print_run_outcome(const core::RunReport& report, ReportFormat format, const std::string& file_label) {
  if (format == ReportFormat::Json) {
    write_run_report_json(report, [](std::string_view piece) { (void)write_console(stdout, piece, Flush::No); });
    (void)write_out({});
  } else {
    print_diagnostics_text(report.diagnostics, file_label);
    if (report.tests)
      (void)write_err(std::to_string(report.tests->passed) + " passed, " + std::to_string(report.tests->failed) +
                      " failed, " + std::to_string(report.tests->ignored) + " ignored\n");
    (void)write_err(run_summary_line(report) + "\n");
  }
  return exit_code_of(report);
}

}  // namespace

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::async::awaitable<CommandResult> run_script_command(core::Engine& engine,
                                                         const core::async::CancellationToken& token,
                                                         std::filesystem::path file, std::vector<std::string> args,
                                                         std::optional<double> timeout_seconds, RunKind kind,
                                                         bool release, ReportFormat format) {
  const std::string file_label = file_name_text(file);
  auto code = read_script_file(file, token);
  if (!code) {
    // Ctrl+C while the file is read ends the command as it ends a run.
    if (!token.is_cancelled()) co_return std::unexpected(std::move(code.error()));
    core::RunReport cancelled;
    cancelled.status = core::RunStatus{core::RunStatus::Cancelled{}};
    co_return print_run_outcome(cancelled, format, file_label);
  }
  const std::string name = cli_script_name(file);

  core::RunRequest request;
  request.name = name;
  request.file_name = file_label;
  request.code = std::move(*code);
  request.args = kind == RunKind::Test ? std::vector<std::string>{} : std::move(args);
  if (auto folder = file.parent_path(); !folder.empty()) request.working_dir = folder;
  if (timeout_seconds) request.timeout = timeout_duration(*timeout_seconds);
  request.test = kind == RunKind::Test;
  request.release = release;
  request.capture = format == ReportFormat::Json;
  request.history = true;

  core::RunEventSink sink;
  std::shared_ptr<ConsoleQueue> out, err;
  if (format == ReportFormat::Text) {
    // Nobody reads the script's output or our notices any more: the run stops, as a Unix tool
    // stops on a closed pipe.
    auto reader_gone = [token] { token.cancel(); };
    out = std::make_shared<ConsoleQueue>(stdout, reader_gone);
    err = std::make_shared<ConsoleQueue>(stderr, reader_gone);
    sink = make_text_event_sink(TextEventSink{stderr_is_terminal()}, out, err);
  }

  engine.set_script_path(name, canonical_script_folder(file));
  // Registers the job under the run name as a child of the process token, and finishes it.
  core::RunReport report = co_await engine.run(std::move(request), token, sink);
  // The report comes after everything the run showed, however long the console takes to take it;
  // the wait is the blocking pool's, so a second Ctrl+C is still heard meanwhile.
  auto printed = [out, err, &report, format, &file_label] {
    if (out) out->wait_written();
    if (err) err->wait_written();
    // The process ends by SIGPIPE; a tool whose output went away says nothing more.
    if (console_closed()) return kClosedPipeExit;
    return print_run_outcome(report, format, file_label);
  };
  co_return co_await core::async::run_blocking(std::move(printed));
}
#pragma GCC diagnostic pop

}  // namespace zephrin::cli
