/*
 * Pairs each tool's argument and result types with generated JSON schemas, fixed English text and
 * two flags, and serves the resulting list. `tools_catalogue` builds the list in one pass, calling
 * the `tool` template once per entry, and entries keep the order they are pushed in.
 * `ToolCatalogue::entries` holds one copy for the process, and iteration, size and `find` all go
 * through it. Nothing changes that copy once it is built, so readers can share it and keep
 * pointers into it.
 */
#include "agent/schema/catalogue.h"

#include "agent/output/agent_output.h"
#include "agent/schema/tool_schema.h"
#include "agent/types/other_requests.h"
#include "agent/types/run_result.h"
#include "agent/types/script_requests.h"
#include "agent/types/tool_results.h"
#include "agent/types/window_records.h"

namespace zephrin::agent {
namespace {

// The two trailing flags are both `bool` and go by position, `read_only` first, so swapping them
// still compiles and gives a wrong entry. `ToolDef` stores `name` and `description` as views: pass
// string literals, as each call below does, because a temporary string would leave them dangling.
template <class Request, class Result>
ToolDef tool(std::string_view name, std::string_view description, bool read_only, bool window) {
  // Each `tool_schema` call has a generator of its own, so the input and output schemas carry
  // separate `$defs`, even for a type both reach, and either can be read without the other.
  Json input = schema::tool_schema<Request>();
  Json output = schema::tool_schema<Result>();
  return ToolDef{std::move(input), std::move(output), name, description, read_only, window};
}

}  // namespace

std::vector<ToolDef> tools_catalogue() {
  std::vector<ToolDef> tools;
  // Equals the number of entries pushed below; with more entries the vector would still grow, only
  // moving the earlier ones.
  tools.reserve(16);
  tools.push_back(tool<RunScriptRequest, RunScriptResult>(
      "run_script",
      "Builds and runs a Rust script out of process and returns what it printed. Write loose statements (they are "
      "wrapped in a main that returns Result, so `?` works) or a full program with `fn main`. `x.dump()` shows any "
      "Serialize value as a structured tree, `rows.dump_table()` as a table, `x.dump_debug()` for Debug-only types; "
      "dumps come back as records in `output.segments`, in order with the console text. Add crates with `crates` or "
      "a leading `//! ```cargo` header. The first run of a new crate set builds the crates (`prepare_crates_ms`); "
      "later runs only compile the script. Diagnostics carry line/column in YOUR code. The script runs as the user, "
      "on this computer.",
      false, false));
  // Not marked `read_only` although the script is not run: the call may download and build crates.
  tools.push_back(tool<CheckScriptRequest, CheckScriptResult>(
      "check_script",
      "Compiles a script without running it (cargo check, or clippy with `clippy: true`) and returns diagnostics "
      "with line/column in your code. Downloads and builds the script's crates if they are not built yet.",
      false, false));
  tools.push_back(tool<CompleteRequest, CompleteResult>(
      "complete",
      "Completions at a line/column of a script, from rust-analyzer. Only available when rust-analyzer is running "
      "in this host.",
      false, false));
  tools.push_back(tool<HoverRequest, HoverResult>(
      "hover",
      "Type and documentation of the symbol at a line/column of a script, from rust-analyzer. Only available when "
      "rust-analyzer is running in this host.",
      false, false));
  tools.push_back(tool<FormatScriptRequest, FormatScriptResult>(
      "format_script",
      "Formats a script with rustfmt and returns the formatted code. The dependency header is kept as written.",
      false, false));
  tools.push_back(tool<CrateSearchRequest, CrateSearchResult>(
      "crate_search",
      "Searches crates.io: name, newest version, description, downloads and features. Use the name and version in "
      "`crates` or a `//! ```cargo` header.",
      false, false));
  // `window` stays false because the tool also answers without a window, from this server's last
  // run. The 200000 in the text repeats `kMaxCharBudget` by hand, so change the two together.
  tools.push_back(tool<GetLastOutputRequest, AgentOutput>(
      "get_last_output",
      "The output of the last run as structured data: console text segments plus every dump as its record (tree, "
      "table, chart). With a Zephrin window attached it is the last run in the tab the user sees; otherwise the last "
      "run_script of this server. Capped at 200000 characters: `truncated` is set and `omitted_segments` counts what "
      "was dropped.",
      true, false));
  tools.push_back(tool<MetricsSummaryRequest, MetricsSummaryResult>(
      "metrics_summary",
      "p50 / p95 / max milliseconds per metric event (run.first_output, run.build, check, ...) from the metrics "
      "files Zephrin writes.",
      true, false));
  tools.push_back(tool<ReadAppLogRequest, ReadAppLogResult>(
      "read_app_log", "The tail of Zephrin's rolling text log.", true, false));
  tools.push_back(tool<ExportProjectRequest, ExportProjectResult>(
      "export_project",
      "Writes a script as a standalone Cargo package (Cargo.toml, src/main.rs, the zephrin-dump helper crate) "
      "without building it. Writes files, so the user is asked first when a Zephrin window is attached.",
      false, false));
  tools.push_back(tool<BuildAppRequest, BuildAppResult>(
      "build_app",
      "Builds a script into a release program file (cargo build --release of the exported package) and copies it "
      "to `output_exe`. Compile errors come back with your line numbers. Asks the user first when a Zephrin window "
      "is attached.",
      false, false));
  // From here on the entries set `window`. The first two only read tabs; the other three open,
  // change or run one, so their `read_only` is false.
  tools.push_back(tool<ListTabsRequest, ListTabsResult>(
      "list_tabs",
      "Lists every tab open in the Zephrin window, in tab order: id, name, file path, mode, whether it is the       "
      "       active tab, running or unsaved, and its line count (no code; read a tab with get_open_script and its "
      "id).              Needs an attached Zephrin window.",
      true, true));
  tools.push_back(tool<GetOpenScriptRequest, OpenScriptInfo>(
      "get_open_script",
      "Reads the script in the Zephrin tab the user is looking at (or the tab with the given id): id, name, mode "
      "and the current code, including unsaved edits. Needs an attached Zephrin window.",
      true, true));
  tools.push_back(tool<OpenScriptRequest, OpenScriptInfo>(
      "open_script",
      "Opens a new tab in the Zephrin window with the given code and makes it the active tab, without running it. "
      "Returns the tab id for run_open_script / set_open_script. Needs an attached Zephrin window; the user may be "
      "asked first.",
      false, true));
  tools.push_back(tool<SetOpenScriptRequest, SetScriptResult>(
      "set_open_script",
      "Replaces the whole code of a tab as one undoable edit (Ctrl+Z restores the previous code); the user sees it "
      "as a diff and the status bar says an agent changed it. Read the tab with get_open_script first so you do not "
      "overwrite the user's edits. Needs an attached Zephrin window; the user may be asked first.",
      false, true));
  tools.push_back(tool<RunOpenScriptRequest, WindowRunResult>(
      "run_open_script",
      "Runs the tab's code in the Zephrin window exactly as the Run button does, so the user watches the output "
      "appear. Waits for the run to end (or the timeout) and returns status, exit code, diagnostics and the output "
      "as structured data. Needs an attached Zephrin window; the user may be asked first.",
      false, true));
  return tools;
}

const std::vector<ToolDef>& ToolCatalogue::entries() const {
  // The vector belongs to this function, not to the object, so all `ToolCatalogue` instances read
  // the same one. If building it throws, the next call tries again.
  static const std::vector<ToolDef> catalogue = tools_catalogue();
  return catalogue;
}

// Compares whole names in a linear scan, case included: "run_script" is found, while "Run_Script"
// and an empty name give nullptr. If two entries shared a name, the first would hide the second.
// The pointer refers into the static vector, so callers must not free it.
const ToolDef* ToolCatalogue::find(std::string_view name) const {
  for (const ToolDef& tool : entries())
    if (tool.name == name) return &tool;
  return nullptr;
}

}  // namespace zephrin::agent
