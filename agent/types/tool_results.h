// The result records of the tools that are not runs and do not come from the desktop window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent/types/describe.h"
#include "agent/types/finite_number.h"
#include "agent/types/run_results.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

// `diagnostics` alone does not decide success: a cancelled check, or a cargo that did not run,
// leaves `ok` false, possibly with an empty list. Read `cancelled` to tell a stopped check from a
// failed one.
struct CheckScriptResult {
  bool ok = false;  // cargo ran, was not cancelled, exited 0 and reported success
  bool cancelled = false;
  std::vector<AgentDiagnostic> diagnostics{};
  // JSON has no notation for infinity or NaN, so a time that may have a fraction uses
  // FiniteNumber, while the whole counts in this header use plain integers.
  FiniteNumber elapsed_ms{};
  // Compares the elapsed time too, so two checks with the same outcome are usually unequal.
  bool operator==(const CheckScriptResult&) const = default;

  // Takes the record by value, so a caller that is done with it can move it in. A failure comes
  // back as a ToolError in place of the Json.
  static std::expected<Json, ToolError> to_json(CheckScriptResult result);
};

// A script that was already formatted is a success with `changed` false, not an error.
struct FormatScriptResult {
  std::string code{};
  bool changed = false;
  bool operator==(const FormatScriptResult&) const = default;

  static std::expected<Json, ToolError> to_json(FormatScriptResult result);
};

struct ExportProjectResult {
  std::string folder{};
  std::string manifest_path{};
  std::string main_path{};
  std::uint32_t line_offset = 0;
  std::vector<std::string> files{};  // relative to the folder, at most 200
  bool operator==(const ExportProjectResult&) const = default;

  static std::expected<Json, ToolError> to_json(ExportProjectResult result);
};

struct BuildAppResult {
  std::string exe_path{};
  std::uint64_t size_bytes = 0;
  std::uint64_t elapsed_ms = 0;  // whole milliseconds, unlike a check's
  bool operator==(const BuildAppResult&) const = default;

  static std::expected<Json, ToolError> to_json(BuildAppResult result);
};

struct CompletionItem {
  std::string label{};
  std::optional<std::string> kind{};
  std::optional<std::string> detail{};
  std::optional<std::string> documentation{};
  // Without it the label itself is inserted: an item labelled `len` with no `insert_text` inserts
  // `len`.
  std::optional<std::string> insert_text{};
  bool operator==(const CompletionItem&) const = default;
};

struct CompleteResult {
  std::vector<CompletionItem> items{};
  // With the default of 50 for `max_items`, 80 candidates give 50 items and true; exactly 50
  // candidates give false.
  bool truncated = false;
  bool operator==(const CompleteResult&) const = default;

  static std::expected<Json, ToolError> to_json(CompleteResult result);
};

struct HoverResult {
  // Nothing under the cursor is a success without contents; a ToolError is for a call that failed.
  std::optional<std::string> contents{};
  bool operator==(const HoverResult&) const = default;

  static std::expected<Json, ToolError> to_json(HoverResult result);
};

// `description` and `downloads` are optional, so a download count that is not known stays distinct
// from a count of 0.
struct CrateInfo {
  std::string name{};
  std::string newest_version{};
  std::optional<std::string> description{};
  std::optional<std::uint64_t> downloads{};
  std::vector<std::string> features{};  // of the newest version
  bool operator==(const CrateInfo&) const = default;
};

struct CrateSearchResult {
  std::vector<CrateInfo> crates{};
  bool operator==(const CrateSearchResult&) const = default;

  static std::expected<Json, ToolError> to_json(CrateSearchResult result);
};

struct MetricRow {
  std::string event{};
  std::uint64_t count = 0;
  FiniteNumber p50_ms{};
  FiniteNumber p95_ms{};
  FiniteNumber max_ms{};
  bool operator==(const MetricRow&) const = default;
};

// The row limit and the character limit apply together, so long rows can be left out well below
// 1000. With 1200 rows of about 100 characters, `metrics` holds 1000 and `omitted_rows` is 200,
// the rows whose names sort last.
struct MetricsSummaryResult {
  std::vector<MetricRow> metrics{};
  std::optional<std::uint64_t> omitted_rows{};  // only when rows were left out
  bool operator==(const MetricsSummaryResult&) const = default;

  static std::expected<Json, ToolError> to_json(MetricsSummaryResult result);
};

// Three units meet here: `omitted_lines` counts lines, `cut_bytes` counts bytes, and the limit on
// `text` counts characters of JSON text. A quote or a line break takes two characters once
// escaped, so the limit can be reached with fewer than 200000 characters of log. The newest lines
// are the ones that stay.
struct ReadAppLogResult {
  std::optional<std::string> file{};
  std::string text{};
  std::optional<std::uint64_t> omitted_lines{};  // only when lines were left out
  // A line too long for the answer loses its start and keeps its end: a value of 300 means that
  // `text` begins with byte 301 of that line.
  std::optional<std::uint64_t> cut_bytes{};      // only when the first line shown was cut
  bool operator==(const ReadAppLogResult&) const = default;

  static std::expected<Json, ToolError> to_json(ReadAppLogResult result);
};

// The strings are the keys of the JSON and the member pointers say where each value lives, so
// renaming a member leaves the answer alone, while changing a string changes it for the agent. A
// member added to the struct needs an entry here as well. Pointers to members need a complete
// type, so this stays after the struct.
template <>
struct Describe<CheckScriptResult> {
  static constexpr std::string_view name = "CheckScriptResult";
  static constexpr std::string_view doc = "Result of `check_script`.";
  static constexpr auto fields = std::tuple{
      field("ok", &CheckScriptResult::ok).described("True when there are no errors."),
      field("cancelled", &CheckScriptResult::cancelled),
      field("diagnostics", &CheckScriptResult::diagnostics),
      field("elapsed_ms", &CheckScriptResult::elapsed_ms),
  };
};

template <>
struct Describe<FormatScriptResult> {
  static constexpr std::string_view name = "FormatScriptResult";
  static constexpr std::string_view doc = "Result of `format_script`.";
  static constexpr auto fields = std::tuple{
      field("code", &FormatScriptResult::code).described("The formatted script."),
      field("changed", &FormatScriptResult::changed).described("False when the code was already formatted."),
  };
};

template <>
struct Describe<ExportProjectResult> {
  static constexpr std::string_view name = "ExportProjectResult";
  static constexpr std::string_view doc = "Result of `export_project`.";
  static constexpr auto fields = std::tuple{
      field("folder", &ExportProjectResult::folder),
      field("manifest_path", &ExportProjectResult::manifest_path),
      field("main_path", &ExportProjectResult::main_path),
      field("line_offset", &ExportProjectResult::line_offset)
          .described("The script's line N is line N + this many of `main.rs`."),
      field("files", &ExportProjectResult::files).described("Files written, relative to the folder (at most 200)."),
  };
};

template <>
struct Describe<BuildAppResult> {
  static constexpr std::string_view name = "BuildAppResult";
  static constexpr std::string_view doc = "Result of `build_app`.";
  static constexpr auto fields = std::tuple{
      field("exe_path", &BuildAppResult::exe_path),
      field("size_bytes", &BuildAppResult::size_bytes).u64(),
      field("elapsed_ms", &BuildAppResult::elapsed_ms).u64(),
  };
};

// The element's description stands before that of the record that lists it: C++ requires a
// specialization to be declared before the first use that would instantiate the template.
template <>
struct Describe<CompletionItem> {
  static constexpr std::string_view name = "CompletionItem";
  static constexpr std::string_view doc = "One completion.";
  static constexpr auto fields = std::tuple{
      field("label", &CompletionItem::label),
      field("kind", &CompletionItem::kind)
          .described("`function`, `method`, `field`, `struct`, `module`, `keyword`, ..."),
      field("detail", &CompletionItem::detail).described("Signature or type."),
      field("documentation", &CompletionItem::documentation).described("Documentation (markdown)."),
      field("insert_text", &CompletionItem::insert_text).described("Text to insert when it differs from the label."),
  };
};

template <>
struct Describe<CompleteResult> {
  static constexpr std::string_view name = "CompleteResult";
  static constexpr std::string_view doc = "Result of `complete`.";
  static constexpr auto fields = std::tuple{
      field("items", &CompleteResult::items),
      field("truncated", &CompleteResult::truncated).described("True when there were more items than `max_items`."),
  };
};

template <>
struct Describe<HoverResult> {
  static constexpr std::string_view name = "HoverResult";
  static constexpr std::string_view doc = "Result of `hover`.";
  static constexpr auto fields = std::tuple{
      field("contents", &HoverResult::contents)
          .described("Type and documentation (markdown); absent when there is nothing under the cursor."),
  };
};

template <>
struct Describe<CrateInfo> {
  static constexpr std::string_view name = "CrateInfo";
  static constexpr std::string_view doc = "One crate.";
  // Only `features` is marked to be omitted at its default, the empty list, so a missing key is to
  // be taken as no features.
  static constexpr auto fields = std::tuple{
      field("name", &CrateInfo::name),
      field("newest_version", &CrateInfo::newest_version),
      field("description", &CrateInfo::description),
      field("downloads", &CrateInfo::downloads).u64(),
      field("features", &CrateInfo::features).described("Feature names of the newest version.").omitted_when_default(),
  };
};

template <>
struct Describe<CrateSearchResult> {
  static constexpr std::string_view name = "CrateSearchResult";
  static constexpr std::string_view doc = "Result of `crate_search`.";
  // The braces deduce a tuple of one entry, so code that walks `fields` meets the same shape as in
  // the longer records.
  static constexpr auto fields = std::tuple{field("crates", &CrateSearchResult::crates)};
};

template <>
struct Describe<MetricRow> {
  static constexpr std::string_view name = "MetricRow";
  static constexpr std::string_view doc = "One metric.";
  static constexpr auto fields = std::tuple{
      field("event", &MetricRow::event),   field("count", &MetricRow::count),   field("p50_ms", &MetricRow::p50_ms),
      field("p95_ms", &MetricRow::p95_ms), field("max_ms", &MetricRow::max_ms),
  };
};

template <>
struct Describe<MetricsSummaryResult> {
  static constexpr std::string_view name = "MetricsSummaryResult";
  static constexpr std::string_view doc = "Result of `metrics_summary`.";
  // The limits in this text are stated here, not enforced: the code that fills the record has to
  // keep to 1000 rows and 200000 characters, so change both together.
  static constexpr auto fields = std::tuple{
      field("metrics", &MetricsSummaryResult::metrics),
      field("omitted_rows", &MetricsSummaryResult::omitted_rows)
          .described("Rows left out, the last in name order: the answer holds at most 1000 rows and 200000 "
                     "characters of them. Absent when none were."),
  };
};

template <>
struct Describe<ReadAppLogResult> {
  static constexpr std::string_view name = "ReadAppLogResult";
  static constexpr std::string_view doc = "Result of `read_app_log`.";
  static constexpr auto fields = std::tuple{
      field("file", &ReadAppLogResult::file).described("The log file read, if there is one."),
      field("text", &ReadAppLogResult::text),
      field("omitted_lines", &ReadAppLogResult::omitted_lines)
          .described("Lines of those asked for left out, the oldest: `text` holds at most 200000 characters "
                     "of JSON text. Absent when none were."),
      field("cut_bytes", &ReadAppLogResult::cut_bytes)
          .described("Bytes left out of the start of the first line of `text`, a line longer than the answer "
                     "holds. Absent when none were."),
  };
};

}  // namespace zephrin::agent
