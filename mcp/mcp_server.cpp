/*
 * Answers tool listings and tool calls from the agent's catalogue and dispatcher. mcp_service
 * wires one shared McpServer into the service, and each handler holds a shared_ptr to it. A call
 * first tells the window who the client is, then waits for the dispatcher and turns its value or
 * error into a tool result or a JSON-RPC error. The client's peer goes into a slot shared with the
 * server's creator, where it can be copied out for notifications.
 */
#include "mcp/mcp_server.h"

#include "agent/tools/catalogue.h"
#include "agent/tools/dispatcher.h"
#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/text/text_start.h"
#include "core/version.h"
#include "mcp/mcp_log_targets.h"
#include "mcp/protocol/protocol_revisions.h"

namespace zephrin::mcp {

namespace {

namespace log = core::log;

constexpr const char* kInstructions =
    "Zephrin runs Rust scripts. run_script builds and runs a script (statements or a full program, with "
    "`crates` for dependencies) and returns console text, dump() records, diagnostics with line numbers in "
    "your code, and timings. check_script / format_script / export_project / build_app work on the same "
    "code. When Zephrin's window is running and this server was started with --attach, the window tools "
    "(list_tabs, get_open_script, open_script, set_open_script, run_open_script) appear; they act on the "
    "tab the user is looking at and the user is asked before anything is changed or run.";

constexpr std::string_view kClientInfoMeta = "io.modelcontextprotocol/clientInfo";

/// The caller's identity: the request's own `_meta` entry, else the handshake's clientInfo (not
/// for a connection that carries it only per request).
std::optional<Implementation> client_identity(const RequestContext& context) {
  if (context.meta.is_object()) {
    if (auto entry = context.meta.find(kClientInfoMeta); entry != context.meta.end()) {
      // An entry that cannot be read as an identity is passed over, and the search goes on to the
      // handshake.
      if (auto identity = implementation_from_json(*entry)) return identity;
    }
  }
  if (context.client_info_per_request() || !context.initialize_params || !context.initialize_params->is_object())
    return std::nullopt;
  auto info = context.initialize_params->find("clientInfo");
  if (info == context.initialize_params->end()) return std::nullopt;
  return implementation_from_json(*info);
}

/// Whether a tool call's result tells of the tool's failure.
enum class IsError { Yes, No };

CallToolResult text_result(std::string text, IsError is_error) {
  CallToolResult result;
  result.content.push_back(TextContent{std::move(text)});
  result.is_error = is_error == IsError::Yes;
  return result;
}

// Coroutines of their own rather than coroutine lambdas: the frame then owns the server reference,
// not the lambda object that produced it.
core::async::awaitable<ListToolsResult> list_tools_task(std::shared_ptr<McpServer> server) {
  co_return server->list_tools();
}

// on_initialized has nothing to wait for; this wraps it in the awaitable that the service's
// handler type requires.
core::async::awaitable<void> initialized_task(std::shared_ptr<McpServer> server, InitializedContext context) {
  server->on_initialized(std::move(context));
  co_return;
}

}  // namespace

ServerInfo McpServer::get_info() const {
  ServerInfo info;
  info.protocol_version = kNewestVersion;
  // The list depends on whether a window is listening, so clients are told that it can change
  // during a session.
  info.capabilities.tools = ToolsCapability{.list_changed = true};
  info.server_info = Implementation{kProgramName, core::kVersion};
  info.instructions = kInstructions;
  return info;
}

ListToolsResult McpServer::list_tools() const {
  // Read once, so that one listing judges all its tools by the same answer even if the window
  // comes or goes meanwhile.
  const bool window = host_->window_listening();
  ListToolsResult result;
  for (const agent::ToolDef& def : agent::TOOL_CATALOGUE) {
    if (def.needs_window() && !window) continue;
    Tool tool;
    tool.name = std::string(def.name);
    tool.description = std::string(def.description);
    tool.input_schema = def.input_schema;
    tool.output_schema = def.output_schema;
    ToolAnnotations annotations;
    annotations.read_only_hint = def.read_only;
    // Tools that are not read-only leave this hint unset instead of claiming either value.
    if (def.read_only) annotations.open_world_hint = false;
    tool.annotations = std::move(annotations);
    result.tools.push_back(std::move(tool));
  }
  return result;
}

// Failures take two forms: an unknown tool name is a JSON-RPC error, while a tool that fails gives
// a normal result marked is_error, with the error as its text.
core::async::awaitable<CallToolOutcome> McpServer::call_tool(CallToolParams params, RequestContext context) {
  if (host_->window) {
    // Set before the dispatch, so the window has the name by the time the tool acts on it. A call
    // without a readable identity leaves the earlier one in place.
    if (auto identity = client_identity(context)) host_->window->set_client_info(identity->name, identity->version);
  }
  // Logged before the dispatch, so calls with an unknown tool name leave a trace too.
  log::info(kServerLogTarget, "tools/call", {log::display("tool", core::text_start(params.name))});
  // The name is moved into the dispatcher below, and the failure log still needs it afterwards.
  const std::string name = params.name;
  auto value = co_await agent::dispatch_tool_call(host_, std::move(params.name), std::move(params.arguments),
                                                  context.cancellation);
  if (value) {
    // The result carries the same value twice, as text and as structured content. The text must be
    // made first, because the next line moves the value away.
    CallToolResult result = text_result(core::json::to_text(*value), IsError::No);
    result.structured_content = std::move(*value);
    co_return result;
  }
  const agent::ToolError& error = value.error();
  if (error.kind == agent::ToolError::Kind::UnknownTool) {
    co_return std::unexpected(jsonrpc::Error{jsonrpc::kInvalidParams, error.display(), std::nullopt});
  }
  const std::string text = error.display();
  log::info(kServerLogTarget, "tool failed", {log::display("tool", name), log::display("error", text)});
  co_return text_result(text, IsError::Yes);
}

void McpServer::on_initialized(InitializedContext context) {
  log::info(kServerLogTarget, "client initialized");
  // Declared outside the locked block so that a replaced peer is destroyed after the mutex is
  // released, and its destructor cannot hold up a reader of the slot.
  std::optional<Peer> previous;
  {
    std::lock_guard lock(peer_->mutex);
    previous = std::exchange(peer_->peer, std::move(context.peer));
  }
}

core::Result<Service> mcp_service(std::shared_ptr<McpServer> server) {
  Service service([server] { return server->get_info(); });
  auto tools = register_tools(
      service, [server](ListToolsParams, RequestContext) { return list_tools_task(server); },
      [server](CallToolParams params, RequestContext context) {
        // call_tool is a member coroutine, so its frame holds only a raw `this`; the shared_ptr
        // captured by this handler is what holds the server.
        return server->call_tool(std::move(params), std::move(context));
      });
  if (!tools) return std::unexpected(tools.error());
  service.on_initialized([server](InitializedContext context) { return initialized_task(server, std::move(context)); });
  return service;
}

}  // namespace zephrin::mcp
