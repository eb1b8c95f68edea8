// A run's output in text mode: the event sink that streams the script's console text and rendered
// dump records as they come, and the summary line printed after the run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/console_queue.h"
#include "core/engine/run_report.h"
#include "core/json/json.h"
#include "core/output/run_events.h"

namespace zephrin::cli {

/// The command-line program's event sink state, fixed before the run.
struct TextEventSink {
  /// Colour sequences on the script's standard error are kept only for a terminal.
  bool stderr_is_terminal = false;
};

/// What one event shows: script output and records for standard output, notices and the script's
/// standard error for standard error (either may be empty).
struct ConsoleText {
  std::string out;
  std::string err;
  bool operator==(const ConsoleText&) const = default;
};

ConsoleText render_run_event(const TextEventSink& sink, core::RunEvent event);

/// Hands what one event shows to the queues of standard output and standard error, at once.
void print_run_event(const TextEventSink& sink, core::RunEvent event, ConsoleQueue& out, ConsoleQueue& err);

/// A sink for the engine that prints every event with `print_run_event` and takes more of the
/// script's output only while the queue of that stream has room.
core::RunEventSink make_text_event_sink(TextEventSink sink, std::shared_ptr<ConsoleQueue> out,
                                        std::shared_ptr<ConsoleQueue> err);

/// Each cell padded to its column's width, joined by " │ ", trailing white space removed; only as
/// many cells as there are widths.
std::string format_table_row(const std::vector<std::size_t>& widths, const std::vector<std::string>& cells);

/// The header line, a line feed, the body by kind and a line feed.
std::string render_dump_record(const core::json::Json& record);

/// "Crates prepared in 1.2 s · built in 0.40 s · ran in 0.01 s · exit 0 · peak 5.0 MB", the parts
/// that were measured.
std::string run_summary_line(const core::RunReport& report);

}  // namespace zephrin::cli
