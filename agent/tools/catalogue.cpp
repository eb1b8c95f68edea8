/*
 * Turns typed coroutine handlers into one uniform table of tools. tool<> receives a handler as a
 * template argument, takes the request and result types from its signature, derives both schemas
 * from them and stores the address of the matching read_and_run instance. A call goes through that
 * instance: JSON arguments become the request, the handler is awaited, and its record becomes JSON
 * again. The table sits in a function static, so a pointer from find stays valid while calls are
 * suspended.
 */
#include "agent/tools/catalogue.h"

#include "agent/schema/tool_schema.h"
#include "agent/tools/export_tools.h"
#include "agent/tools/format_tool.h"
#include "agent/tools/log_tools.h"
#include "agent/tools/run_tools.h"
#include "agent/tools/service_tools.h"
#include "agent/tools/tool_names.h"

namespace zephrin::agent {
namespace {

/// What a call of a handler reads and answers: `PendingToolResult<Result>(host, Request)`, with the
/// call's cancellation token after the request where the tool can be cancelled.
template <class Handler>
struct HandlerShape;

// Matches a handler that takes just the host and its request. The primary template is left
// undefined, so an entry whose handler fits neither specialization fails to compile.
template <class Q, class R>
struct HandlerShape<PendingToolResult<R> (*)(std::shared_ptr<ToolHost>, Q)> {
  using Request = Q;
  using Result = R;
  static constexpr bool takes_token = false;
};

// Matches a handler with a trailing token. For export_project, Request becomes
// ExportProjectRequest, Result becomes ExportProjectResult and takes_token is true; format_script
// has no token and matches the specialization above.
template <class Q, class R>
struct HandlerShape<PendingToolResult<R> (*)(std::shared_ptr<ToolHost>, Q, CancellationToken)> {
  using Request = Q;
  using Result = R;
  static constexpr bool takes_token = true;
};

/// The handler's record written as the call's answer.
template <class R>
ToolResult<Json> answer_of(ToolResult<R> result) {
  // An error passes through unchanged, so R::to_json sees a successful record only.
  if (!result) return std::unexpected(std::move(result.error()));
  return R::to_json(std::move(*result));
}

/// The handler of an entry: the call's arguments read as the request of `handler`, then `handler`
/// awaited and its record written as JSON.
template <auto handler>
PendingToolResult<Json> read_and_run(std::shared_ptr<ToolHost> host, std::string_view tool, Json arguments,
                                     CancellationToken token) {
  using Shape = HandlerShape<decltype(handler)>;
  auto request = Shape::Request::from_args(tool, std::move(arguments));
  // Arguments that cannot be read as the request end the call here, before the handler is started.
  if (!request) co_return std::unexpected(std::move(request.error()));
  // The branch has to be chosen at compile time: the discarded one would call the handler with the
  // wrong number of arguments and would not compile.
  if constexpr (Shape::takes_token)
    co_return answer_of(co_await handler(std::move(host), std::move(*request), std::move(token)));
  else co_return answer_of(co_await handler(std::move(host), std::move(*request)));
}

/// What an entry says beyond its name and description, by field name.
struct ToolTraits {
  // An entry that says nothing counts as a tool that may change state, so read-only has to be
  // claimed explicitly.
  bool read_only = false;
  ToolService needs = ToolService::None;
};

/// The entry of `handler`: its schemas are those of the records the handler reads and answers.
template <auto handler>
ToolDef tool(std::string_view name, std::string_view description, ToolTraits traits = {}) {
  using Shape = HandlerShape<decltype(handler)>;
  // The values are positional and must follow the field order of ToolDef. Name and description
  // have the same type, so swapping them would still compile. Both are views, so the text passed
  // in must outlive the catalogue, as string literals do.
  return ToolDef{name,
                 description,
                 traits.read_only,
                 traits.needs,
                 schema::tool_schema<typename Shape::Request>(),
                 schema::tool_schema<typename Shape::Result>(),
                 &read_and_run<handler>};
}

}  // namespace

// The order of the calls below is the order in which a loop over TOOL_CATALOGUE meets the tools.
std::vector<ToolDef> tools_catalogue() {
  std::vector<ToolDef> tools;
  // Matches the sixteen entries below. A further entry would still work, at the price of the
  // vector growing and moving its elements.
  tools.reserve(16);
  // Without traits the entry keeps the defaults: not read-only, no service needed. Adjacent
  // literals are joined as they stand, so each piece ends with the space that separates it from
  // the next.
  tools.push_back(tool<run_script>(
      tool_names::run_script,
      "Builds and runs a Rust script out of process and returns what it printed. Write loose statements (they are "
      "wrapped in a main that returns Result, so `?` works) or a full program with `fn main`. `x.dump()` shows any "
      "Serialize value as a structured tree, `rows.dump_table()` as a table, `x.dump_debug()` for Debug-only types; "
      "dumps come back as records in `output.segments`, in order with the console text. Add crates with `crates` or "
      "a leading `//! ```cargo` header. The first run of a new crate set builds the crates (`prepare_crates_ms`); "
      "later runs only compile the script. Diagnostics carry line/column in YOUR code. The script runs as the user, "
      "on this computer."));
  tools.push_back(tool<check_script>(
      tool_names::check_script,
      "Compiles a script without running it (cargo check, or clippy with `clippy: true`) and returns diagnostics "
      "with line/column in your code. Downloads and builds the script's crates if they are not built yet."));
  // The designated initializer sets the service alone; read_only keeps its default.
  tools.push_back(tool<complete>(
      tool_names::complete,
      "Completions at a line/column of a script, from rust-analyzer. Only available when rust-analyzer is running "
      "in this host.",
      {.needs = ToolService::CodeIntel}));
  tools.push_back(tool<hover>(
      tool_names::hover,
      "Type and documentation of the symbol at a line/column of a script, from rust-analyzer. Only available when "
      "rust-analyzer is running in this host.",
      {.needs = ToolService::CodeIntel}));
  tools.push_back(tool<format_script>(
      tool_names::format_script,
      "Formats a script with rustfmt and returns the formatted code. The dependency header is kept as written."));
  tools.push_back(tool<crate_search>(
      tool_names::crate_search,
      "Searches crates.io: name, newest version, description, downloads and features. Use the name and version in "
      "`crates` or a `//! ```cargo` header.",
      {.needs = ToolService::CrateSearch}));
  // No service is named because the tool also answers without a window, from the last run_script
  // of this server.
  tools.push_back(tool<get_last_output>(
      tool_names::get_last_output,
      "The output of the last run as structured data: console text segments plus every dump as its record (tree, "
      "table, chart). With a Zephrin window attached it is the last run in the tab the user sees; otherwise the last "
      "run_script of this server. Capped at 200000 characters: `truncated` is set and `omitted_segments` counts what "
      "was dropped.",
      {.read_only = true}));
  tools.push_back(tool<metrics_summary>(
      tool_names::metrics_summary,
      "p50 / p95 / max milliseconds per metric event (run.first_output, run.build, check, ...) from the metrics "
      "files Zephrin writes.",
      {.read_only = true}));
  tools.push_back(
      tool<read_app_log>(tool_names::read_app_log, "The tail of Zephrin's rolling text log.", {.read_only = true}));
  // The window is optional here, so it is not named as a need: that would withhold the tool
  // whenever no window listens. The handler itself puts the question to the user through
  // confirm_with_user.
  tools.push_back(tool<export_project>(
      tool_names::export_project,
      "Writes a script as a standalone Cargo package (Cargo.toml, src/main.rs, the zephrin-dump helper crate) "
      "without building it. Writes files, so the user is asked first when a Zephrin window is attached."));
  tools.push_back(tool<build_app>(
      tool_names::build_app,
      "Builds a script into a release exe (cargo build --release of the exported package) and copies it "
      "to `output_exe`. Compile errors come back with your line numbers. Asks the user first when a Zephrin window "
      "is attached."));
  // This entry and the four after it work on the attached window and name it as their need. The
  // first two only read tabs; the other three open, change or run one and so leave read_only
  // false.
  tools.push_back(tool<list_tabs>(
      tool_names::list_tabs,
      "Lists every tab open in the Zephrin window, in tab order: id, name, file path, mode, whether it is the       "
      "       active tab, running or unsaved, and its line count (no code; read a tab with get_open_script and its "
      "id).              Needs an attached Zephrin window.",
      {.read_only = true, .needs = ToolService::Window}));
  tools.push_back(tool<get_open_script>(
      tool_names::get_open_script,
      "Reads the script in the Zephrin tab the user is looking at (or the tab with the given id): id, name, mode "
      "and the current code, including unsaved edits. Needs an attached Zephrin window.",
      {.read_only = true, .needs = ToolService::Window}));
  tools.push_back(tool<open_script>(
      tool_names::open_script,
      "Opens a new tab in the Zephrin window with the given code and makes it the active tab, without running it. "
      "Returns the tab id for run_open_script / set_open_script. Needs an attached Zephrin window; the user may be "
      "asked first.",
      {.needs = ToolService::Window}));
  tools.push_back(tool<set_open_script>(
      tool_names::set_open_script,
      "Replaces the whole code of a tab as one undoable edit (Ctrl+Z restores the previous code); the user sees it "
      "as a diff and the status bar says an agent changed it. Read the tab with get_open_script first so you do not "
      "overwrite the user's edits. Needs an attached Zephrin window; the user may be asked first.",
      {.needs = ToolService::Window}));
  tools.push_back(tool<run_open_script>(
      tool_names::run_open_script,
      "Runs the tab's code in the Zephrin window exactly as the Run button does, so the user watches the output "
      "appear. Waits for the run to end (or the timeout) and returns status, exit code, diagnostics and the output "
      "as structured data. Needs an attached Zephrin window; the user may be asked first.",
      {.needs = ToolService::Window}));
  return tools;
}

// The vector belongs to this function and not to the class, which is why the empty TOOL_CATALOGUE
// object can be constexpr. Should the build throw, the static stays uninitialized and the next
// call tries again.
const std::vector<ToolDef>& ToolCatalogue::entries() const {
  static const std::vector<ToolDef> catalogue = tools_catalogue();
  return catalogue;
}

// A linear scan is enough for sixteen entries. Case and surrounding spaces count in the
// comparison, and the first match wins, so a second entry with the same name would never be
// reached.
const ToolDef* ToolCatalogue::find(std::string_view name) const {
  for (const ToolDef& tool : entries())
    if (tool.name == name) return &tool;
  return nullptr;
}

}  // namespace zephrin::agent
