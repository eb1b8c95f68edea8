// run and test: one run of a script file through the engine, streamed as text or printed as one JSON
// object, ending in the exit code of the run's status.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/commands.h"
#include "cli/diagnostics_output.h"
#include "cli/run_report_json.h"
#include "cli/script_file.h"
#include "cli/terminal.h"
#include "cli/text_output.h"
#include "core/engine/run_report.h"
#include "core/engine/run_request.h"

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
  return std::visit(
      [&](const auto& s) -> int {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, core::RunStatus::Success>) return 0;
        else if constexpr (std::is_same_v<S, core::RunStatus::Failed>) return report.exit_code.value_or(1);
        else if constexpr (std::is_same_v<S, core::RunStatus::Cancelled>) return 130;
        else if constexpr (std::is_same_v<S, core::RunStatus::TimedOut>) return 124;
        else return 1;
      },
      report.status.value);
}

void write_err(const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace

core::async::awaitable<CommandResult> run_script_command(core::Engine& engine,
                                                         const core::async::CancellationToken& token,
                                                         std::filesystem::path file, std::vector<std::string> args,
                                                         std::optional<double> timeout_seconds, bool test,
                                                         bool release, bool json) {
  auto code = read_script_file(file);
  if (!code) co_return std::unexpected(std::move(code.error()));
  const std::string file_label = file_name_text(file);
  const std::string name = cli_script_name(file);

  core::RunRequest request;
  request.name = name;
  request.file_name = file_label;
  request.code = std::move(*code);
  request.args = test ? std::vector<std::string>{} : std::move(args);
  if (auto folder = file.parent_path(); !folder.empty()) request.working_dir = folder;
  if (timeout_seconds) request.timeout = timeout_duration(*timeout_seconds);
  request.test = test;
  request.release = release;
  request.capture = json;
  request.history = true;

  core::RunEventSink sink;
  if (!json) sink = make_text_event_sink(TextEventSink{stderr_is_terminal()});

  engine.set_script_path(name, canonical_script_folder(file));
  // Registers the job under the run name as a child of the process token, and finishes it.
  core::RunReport report = co_await engine.run(std::move(request), token, sink);

  if (json) {
    write_run_report_json(report, [](std::string_view piece) { (void)std::fwrite(piece.data(), 1, piece.size(), stdout); });
    (void)std::fflush(stdout);
  } else {
    (void)std::fflush(stdout);
    print_diagnostics_text(report.diagnostics, file_label);
    if (report.tests)
      write_err(std::to_string(report.tests->passed) + " passed, " + std::to_string(report.tests->failed) +
                " failed, " + std::to_string(report.tests->ignored) + " ignored\n");
    write_err(run_summary_line(report) + "\n");
  }
  co_return exit_code_of(report);
}

}  // namespace zephrin::cli
