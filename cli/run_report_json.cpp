/*
 * Writes a run's report as one JSON object, in pieces, through the caller's `write`. A head with
 * every key is built first, "output" left empty, and its keys are then walked; at "output" the
 * segments are converted and written one by one, so they never all stand in memory as JSON values.
 * The braces, commas and indents of the outer levels are therefore written by hand and have to
 * line up with what `pretty_at` gives for the nested values.
 */
#include "cli/run_report_json.h"

#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/diagnostics_output.h"
#include "core/json/json.h"
#include "core/output/run_json.h"

namespace zephrin::cli {
namespace {

using core::json::Json;

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// An error is an object, `{"error": text}`; every other status is a plain string, so a reader has
// to tell the two types apart.
Json status_json(const core::RunStatus& status) {
  if (const auto* error = std::get_if<core::RunStatus::Error>(&status.value)) {
    Json object = Json::object();
    object["error"] = error->text;
    return object;
  }
  return Json(std::string(core::run_status_name(status)));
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

/// Every key of the result object; "output" is left an empty array, its items are written apart.
Json report_json_head(const core::RunReport& report) {
  Json out = Json::object();
  out["status"] = status_json(report.status);
  out["exit_code"] = report.exit_code ? Json(*report.exit_code) : Json(nullptr);
  out["mode"] = mode_json(report.mode);
  Json timings = Json::object();
  timings["prepare_crates_ms"] = optional_number(report.prepare_crates_ms);
  timings["build_ms"] = optional_number(report.build_ms);
  timings["run_ms"] = optional_number(report.run_ms);
  timings["first_output_ms"] = optional_number(report.first_output_ms);
  // `total_ms` is a plain number, not an optional; JSON has no NaN or infinity, so such a value is
  // written as null.
  timings["total_ms"] = std::isfinite(report.total_ms) ? Json(report.total_ms) : Json(nullptr);
  out["timings"] = std::move(timings);
  out["peak_memory_bytes"] = report.peak_memory_bytes ? Json(*report.peak_memory_bytes) : Json(nullptr);
  out["panic"] =
      report.panic ? core::panic_json(report.panic->line, report.panic->col, report.panic->message) : Json(nullptr);
  out["diagnostics"] = diagnostic_to_cli_json(report.diagnostics);
  // The key has to be here even though its items are not: the writer reaches the segments only by
  // meeting "output" among the head's keys.
  out["output"] = Json::array();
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

/// The pretty text of `value` as it stands `level` levels deep in the whole object. Line feeds in
/// the text are all between tokens: those of strings are escaped.
std::string pretty_at(const Json& value, std::size_t level) {
  const std::string text = core::json::to_pretty_text(value);
  const std::string indent(2 * level, ' ');
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    // The first line gets no indent, as it follows a key or an indent already written. At level 1
    // a line indented by two ends up at four, and the closing brace at two.
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

void write_run_report_json(const core::RunReport& report, const std::function<void(std::string_view)>& write) {
  const Json head = report_json_head(report);
  write("{");
  bool first = true;
  for (const auto& [key, value] : head.items()) {
    write(first ? "\n  " : ",\n  ");
    first = false;
    write(core::json::to_text(Json(key)) + ": ");
    // Without segments the head's empty array is written like any other value.
    if (key != "output" || !report.output || report.output->segments.empty()) {
      write(pretty_at(value, 1));
      continue;
    }
    // One item at a time: a record is parsed only while it is written.
    write("[");
    bool first_item = true;
    for (const auto& segment : report.output->segments) {
      write(first_item ? "\n    " : ",\n    ");
      first_item = false;
      // Level 2, as an item lies in the array inside the object; this matches the four spaces
      // written before it.
      write(pretty_at(core::segment_json(segment), 2));
    }
    write("\n  ]");
  }
  write("\n}\n");
}

}  // namespace zephrin::cli
