// run and test: one run of a script file through the engine, streamed as text or printed as one JSON
// object, ending in the exit code of the run's status.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/diagnostics_output.h"
#include "cli/script_file.h"
#include "cli/terminal.h"
#include "cli/text_output.h"
#include "core/engine/run_report.h"
#include "core/engine/run_request.h"

namespace zephrin::cli {
namespace {

using Json = nlohmann::ordered_json;

// The request counts in milliseconds and the runner adds the limit to a clock reading: a century
// is beyond any run and far from overflow.
constexpr double kMaxTimeoutMs = 100.0 * 365.25 * 24 * 3600 * 1000;

std::chrono::milliseconds timeout_duration(double seconds) {
  // Never shorter than asked; the command line has refused negative and non-finite values.
  const double ms = std::ceil(std::clamp(seconds * 1000.0, 0.0, kMaxTimeoutMs));
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json status_json(const core::RunStatus& status) {
  return std::visit(
      [](const auto& s) -> Json {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, core::RunStatus::Success>) return "success";
        else if constexpr (std::is_same_v<S, core::RunStatus::Failed>) return "failed";
        else if constexpr (std::is_same_v<S, core::RunStatus::CompileError>) return "compile_error";
        else if constexpr (std::is_same_v<S, core::RunStatus::Cancelled>) return "cancelled";
        else if constexpr (std::is_same_v<S, core::RunStatus::TimedOut>) return "timed_out";
        else {
          Json error = Json::object();
          error["error"] = s.text;
          return error;
        }
      },
      status.value);
}

Json mode_json(const std::optional<core::ScriptMode>& mode) {
  if (!mode) return nullptr;
  switch (*mode) {
    case core::ScriptMode::Statements: return "statements";
    case core::ScriptMode::Program: return "program";
    case core::ScriptMode::Async: return "async";
  }
  return nullptr;
}

Json output_json(const std::optional<core::CapturedOutput>& output) {
  Json items = Json::array();
  if (!output) return items;
  for (const auto& segment : output->segments) {
    Json item = Json::object();
    if (auto* text = std::get_if<core::CapturedSegment::Text>(&segment.value)) {
      item["kind"] = "text";
      item["stream"] = text->stream == core::OutputStream::Stdout ? "stdout" : "stderr";
      item["text"] = text->text;
    } else if (auto* record = std::get_if<core::CapturedSegment::Record>(&segment.value)) {
      item["kind"] = "record";
      item["record"] = record->record;
    } else {
      const auto& dropped = std::get<core::CapturedSegment::Dropped>(segment.value);
      item["kind"] = "dropped";
      item["lines"] = dropped.lines;
      item["bytes"] = dropped.bytes;
    }
    items.push_back(std::move(item));
  }
  return items;
}

Json report_json(const core::RunReport& report) {
  Json out = Json::object();
  out["status"] = status_json(report.status);
  out["exit_code"] = report.exit_code ? Json(*report.exit_code) : Json(nullptr);
  out["mode"] = mode_json(report.mode);
  Json timings = Json::object();
  timings["prepare_crates_ms"] = optional_number(report.prepare_crates_ms);
  timings["build_ms"] = optional_number(report.build_ms);
  timings["run_ms"] = optional_number(report.run_ms);
  timings["first_output_ms"] = optional_number(report.first_output_ms);
  timings["total_ms"] = std::isfinite(report.total_ms) ? Json(report.total_ms) : Json(nullptr);
  out["timings"] = std::move(timings);
  out["peak_memory_bytes"] = report.peak_memory_bytes ? Json(*report.peak_memory_bytes) : Json(nullptr);
  if (report.panic) {
    Json panic = Json::object();
    panic["line"] = report.panic->line;
    panic["col"] = report.panic->col;
    panic["message"] = report.panic->message;
    out["panic"] = std::move(panic);
  } else {
    out["panic"] = nullptr;
  }
  out["diagnostics"] = diagnostic_to_cli_json(report.diagnostics);
  out["output"] = output_json(report.output);
  out["leftover_processes"] = report.leftover_processes;
  if (report.tests) {
    Json tests = Json::object();
    tests["passed"] = report.tests->passed;
    tests["failed"] = report.tests->failed;
    tests["ignored"] = report.tests->ignored;
    Json cases = Json::array();
    for (const auto& c : report.tests->cases) {
      Json one = Json::object();
      one["name"] = c.name;
      one["result"] = c.result;
      cases.push_back(std::move(one));
    }
    tests["cases"] = std::move(cases);
    out["tests"] = std::move(tests);
  } else {
    out["tests"] = nullptr;
  }
  return out;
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
    std::string text = report_json(report).dump(2, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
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
