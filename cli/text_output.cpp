#include "cli/text_output.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/ansi/ansi.h"
#include "core/json/json.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace zephrin::cli {
namespace {

using core::json::Json;

// Wider columns are laid out without filling spaces.
constexpr std::size_t kMaxColumnWidth = 65535;

std::string pretty(const Json& value) { return core::json::to_pretty_text(value); }
std::string compact(const Json& value) { return core::json::to_text(value); }

const Json& member(const Json& record, const char* name) {
  static const Json null_value;
  if (!record.is_object()) return null_value;
  auto it = record.find(name);
  return it == record.end() ? null_value : *it;
}

std::string cell_text(const Json& cell) {
  if (cell.is_null()) return {};
  if (cell.is_string()) return cell.get<std::string>();
  return compact(cell);
}

std::vector<std::string> cell_texts(const Json& cells) {
  std::vector<std::string> texts;
  if (!cells.is_array()) return texts;
  texts.reserve(cells.size());
  for (const auto& cell : cells) texts.push_back(cell_text(cell));
  return texts;
}

std::string render_table(const Json& record) {
  const std::vector<std::string> header = cell_texts(member(record, "columns"));
  std::vector<std::vector<std::string>> rows;
  const Json& row_values = member(record, "rows");
  if (row_values.is_array())
    for (const auto& row : row_values) rows.push_back(cell_texts(row));

  std::vector<std::size_t> widths;
  for (const auto& cell : header) widths.push_back(std::min(core::utf8_char_count(cell), kMaxColumnWidth));
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], std::min(core::utf8_char_count(row[i]), kMaxColumnWidth));

  std::vector<std::string> lines;
  lines.push_back(format_table_row(widths, header));
  std::string separator;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) separator += "─┼─";
    for (std::size_t n = 0; n < widths[i]; ++n) separator += "─";
  }
  lines.push_back(std::move(separator));
  for (const auto& row : rows) lines.push_back(format_table_row(widths, row));
  const Json& truncated = member(record, "truncated");
  if (truncated.is_boolean() && truncated.get<bool>())
    lines.push_back(fmt::format("(showing {} of {} rows)", rows.size(), compact(member(record, "total_rows"))));

  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += '\n';
    body += lines[i];
  }
  return body;
}

std::string outcome_text(const core::RunReport& report) {
  using S = core::RunStatus;
  const auto& status = report.status.value;
  if (std::holds_alternative<S::Success>(status) || std::holds_alternative<S::Failed>(status))
    return report.exit_code ? fmt::format("exit {}", *report.exit_code) : std::string("exit ?");
  if (std::holds_alternative<S::CompileError>(status)) return "did not compile";
  if (const auto* error = std::get_if<S::Error>(&status)) return "error: " + error->text;
  // "cancelled", "timed out": the status's name in words.
  std::string words(core::run_status_name(report.status));
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

}  // namespace

std::string format_table_row(const std::vector<std::size_t>& widths, const std::vector<std::string>& cells) {
  std::string line;
  const std::size_t n = std::min(widths.size(), cells.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) line += " │ ";
    line += cells[i];
    const std::size_t width = std::min(widths[i], kMaxColumnWidth);
    const std::size_t count = core::utf8_char_count(cells[i]);
    if (count < width) line.append(width - count, ' ');
  }
  return std::string(core::trim_end_unicode_white_space(line));
}

std::string render_dump_record(const Json& record) {
  std::string text = "──";
  for (const char* name : {"title", "type"}) {
    const Json& value = member(record, name);
    if (value.is_string()) text += " " + value.get<std::string>();
  }
  text += " ──\n";
  const Json& kind = member(record, "kind");
  const std::string kind_text = kind.is_string() ? kind.get<std::string>() : std::string();
  if (kind_text == "dump") {
    text += pretty(member(record, "value"));
  } else if (kind_text == "debug") {
    const Json& body = member(record, "text");
    if (body.is_string()) text += body.get<std::string>();
  } else if (kind_text == "table") {
    text += render_table(record);
  } else {
    text += pretty(record);
  }
  text += '\n';
  return text;
}

ConsoleText render_run_event(const TextEventSink& sink, core::RunEvent event) {
  ConsoleText shown;
  if (auto* stage = std::get_if<core::RunEvent::Stage>(&event.value)) {
    if (auto* preparing = std::get_if<core::RunStage::PreparingCrates>(&stage->stage.value))
      shown.err = fmt::format("Preparing crates… ({})\n", fmt::join(preparing->dependency_names, ", "));
  } else if (auto* stdout_item = std::get_if<core::RunEvent::Stdout>(&event.value)) {
    if (auto* text = std::get_if<core::StdoutItem::Text>(&stdout_item->item.value)) shown.out = std::move(text->text);
    else shown.out = render_dump_record(std::get<core::StdoutItem::Record>(stdout_item->item.value).record.value());
  } else if (auto* stderr_text = std::get_if<core::RunEvent::Stderr>(&event.value)) {
    shown.err = sink.stderr_is_terminal ? std::move(stderr_text->text) : core::strip_ansi(stderr_text->text);
  }
  // Build output lines are not shown.
  return shown;
}

void print_run_event(const TextEventSink& sink, core::RunEvent event, ConsoleQueue& out, ConsoleQueue& err) {
  ConsoleText shown = render_run_event(sink, std::move(event));
  out.push(std::move(shown.out));
  err.push(std::move(shown.err));
}

core::RunEventSink make_text_event_sink(TextEventSink sink, std::shared_ptr<ConsoleQueue> out,
                                        std::shared_ptr<ConsoleQueue> err) {
  core::PacedRunEventSink paced;
  paced.deliver = [sink, out, err](core::RunEvent event) {
    try {
      print_run_event(sink, std::move(event), *out, *err);
    } catch (...) {  // out of memory while rendering: the event is lost, the run goes on
    }
  };
  paced.has_room = [out, err](core::OutputStream stream) {
    return stream == core::OutputStream::Stdout ? out->has_room() : err->has_room();
  };
  return std::make_shared<const std::function<void(core::RunEvent)>>(std::move(paced));
}

std::string run_summary_line(const core::RunReport& report) {
  std::vector<std::string> parts;
  if (report.prepare_crates_ms)
    parts.push_back(fmt::format("crates prepared in {:.1f} s", *report.prepare_crates_ms / 1000));
  if (report.build_ms) parts.push_back(fmt::format("built in {:.2f} s", *report.build_ms / 1000));
  if (report.run_ms) parts.push_back(fmt::format("ran in {:.2f} s", *report.run_ms / 1000));
  parts.push_back(outcome_text(report));
  if (report.peak_memory_bytes)
    parts.push_back(fmt::format("peak {:.1f} MB", static_cast<double>(*report.peak_memory_bytes) / 1048576.0));
  std::string line = fmt::format("{}", fmt::join(parts, " · "));
  if (!line.empty() && line.front() >= 'a' && line.front() <= 'z') line.front() = static_cast<char>(line.front() - 32);
  return line;
}

}  // namespace zephrin::cli
