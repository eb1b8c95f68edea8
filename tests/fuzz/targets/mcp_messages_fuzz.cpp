// What an MCP client writes to zephrin_mcp's standard input, served by the real protocol layer over a
// pipe: the line reader, JSON-RPC messages and batches, the handshake and stateless styles, the
// method table, requests in flight and cancellations, up to the tool dispatch: a tools/call finds
// its tool in the catalogue and reads its arguments with the tool's own request reader, but no tool
// runs. Whatever the input, the service ends when it does, and every line it writes is JSON. Each
// line's top-level id, as the reader of over-long lines finds it, is the one the line is answered
// under when it is read whole.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/tools/catalogue.h"
#include "agent/tools/tool_names.h"
#include "agent/types/log_requests.h"
#include "agent/types/script_requests.h"
#include "agent/types/service_requests.h"
#include "core/json/json_build.h"
#include "core/jsonrpc/id_scanner.h"
#include "core/jsonrpc/message.h"
#include "mcp/protocol/protocol_revisions.h"
#include "mcp/protocol/serve.h"
#include "mcp/protocol/tools.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using namespace zephrin;
using core::async::awaitable;
namespace names = agent::tool_names;

/// The tool's request read from the call's arguments, as its handler first does.
std::expected<void, agent::ToolError> read_arguments(std::string_view tool, core::json::Json arguments) {
  auto with = [&]<class Request>() -> std::expected<void, agent::ToolError> {
    auto request = Request::from_args(tool, std::move(arguments));
    if (!request) return std::unexpected(std::move(request.error()));
    return {};
  };
  if (tool == names::run_script) return with.operator()<agent::RunScriptRequest>();
  if (tool == names::check_script) return with.operator()<agent::CheckScriptRequest>();
  if (tool == names::complete) return with.operator()<agent::CompleteRequest>();
  if (tool == names::hover) return with.operator()<agent::HoverRequest>();
  if (tool == names::format_script) return with.operator()<agent::FormatScriptRequest>();
  if (tool == names::crate_search) return with.operator()<agent::CrateSearchRequest>();
  if (tool == names::get_last_output) return with.operator()<agent::GetLastOutputRequest>();
  if (tool == names::metrics_summary) return with.operator()<agent::MetricsSummaryRequest>();
  if (tool == names::read_app_log) return with.operator()<agent::ReadAppLogRequest>();
  if (tool == names::export_project) return with.operator()<agent::ExportProjectRequest>();
  if (tool == names::build_app) return with.operator()<agent::BuildAppRequest>();
  if (tool == names::list_tabs) return with.operator()<agent::ListTabsRequest>();
  if (tool == names::get_open_script) return with.operator()<agent::GetOpenScriptRequest>();
  if (tool == names::open_script) return with.operator()<agent::OpenScriptRequest>();
  if (tool == names::set_open_script) return with.operator()<agent::SetOpenScriptRequest>();
  if (tool == names::run_open_script) return with.operator()<agent::RunOpenScriptRequest>();
  throw fuzz::RuleBroken("a catalogue tool without a request reader: " + std::string(tool));
}

mcp::ServerInfo server_info() {
  mcp::ServerInfo info;
  info.protocol_version = std::string(mcp::kNewestVersion);
  info.capabilities.tools = mcp::ToolsCapability{.list_changed = true};
  info.server_info = mcp::Implementation{"zephrin-mcp-fuzz", "0"};
  return info;
}

mcp::Service dispatching_service() {
  mcp::Service service(server_info);
  auto tools = mcp::register_tools(
      service,
      [](mcp::ListToolsParams, mcp::RequestContext) -> awaitable<mcp::ListToolsResult> {
        mcp::ListToolsResult result;
        for (const agent::ToolDef& def : agent::TOOL_CATALOGUE) {
          mcp::Tool tool;
          tool.name = std::string(def.name);
          tool.input_schema = def.input_schema;
          result.tools.push_back(std::move(tool));
        }
        co_return result;
      },
      [](mcp::CallToolParams params, mcp::RequestContext) -> awaitable<mcp::CallToolOutcome> {
        const agent::ToolDef* tool = agent::TOOL_CATALOGUE.find(params.name);
        if (tool == nullptr)
          co_return std::unexpected(core::jsonrpc::Error{core::jsonrpc::kInvalidParams, "unknown tool", std::nullopt});
        mcp::CallToolResult result;
        auto read = read_arguments(tool->name, std::move(params.arguments));
        result.content.push_back(mcp::TextContent{read ? "read" : read.error().display()});
        result.is_error = !read;
        co_return result;
      });
  if (!tools) throw std::runtime_error(tools.error().text());
  return service;
}

awaitable<void> serve_until_end(mcp::Transport transport) {
  auto running = co_await mcp::serve(dispatching_service(), std::move(transport));
  if (!running) co_return;  // the input ended before an opening exchange
  (void)co_await running->wait();
}

/// The id that answers `line` when it is read whole, where one is answered: nothing for what is
/// not (a notification, an answer) or holds many messages (a batch).
std::optional<core::json::Json> answered_id(std::string_view line) {
  namespace jsonrpc = core::jsonrpc;
  jsonrpc::Parsed parsed = jsonrpc::parse(line);
  if (std::holds_alternative<jsonrpc::ParseFailure>(parsed)) return nullptr;
  if (std::holds_alternative<jsonrpc::Batch>(parsed)) return std::nullopt;
  const jsonrpc::Message& message = std::get<jsonrpc::Message>(parsed);
  if (const auto* request = std::get_if<jsonrpc::Request>(&message)) return request->id.value;
  if (const auto* invalid = std::get_if<jsonrpc::Invalid>(&message); invalid && !invalid->response)
    return invalid->id.value;
  return std::nullopt;
}

/// Every line's id as the over-long line's reader finds it (fed in two pieces) against the id its
/// answer carries when it is read whole.
void check_ids_agree(std::string_view input) {
  for (std::size_t pos = 0; pos <= input.size();) {
    std::size_t feed = input.find('\n', pos);
    if (feed == std::string_view::npos) feed = input.size();
    std::string_view line = input.substr(pos, feed - pos);
    pos = feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::optional<core::json::Json> answered = answered_id(line);
    if (!answered || line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    core::jsonrpc::IdScanner scanner(line.size());
    scanner.feed(line.substr(0, line.size() / 2));
    scanner.feed(line.substr(line.size() / 2));
    fuzz::expect(scanner.id().key() == core::json::to_text(*answered),
                 "an over-long line is refused under the id it is answered under when read whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_ids_agree(fuzz::as_text(data, size));
  auto& runtime = fuzz::shared_runtime();
  std::string written;
  {
    fuzz::FedPipe input{std::string(fuzz::as_text(data, size))};
    fuzz::DrainedPipe output;
    runtime.block_on(serve_until_end(mcp::Transport::from_fds(runtime.executor(), input.take_read_end().release(),
                                                              output.take_write_end().release())));
    written = output.bytes();
  }
  for (std::size_t pos = 0; pos < written.size();) {
    const std::size_t feed = written.find('\n', pos);
    fuzz::expect(feed != std::string::npos, "every line written ends with a line feed");
    const auto line = core::json::build_json_if_valid(std::string_view(written).substr(pos, feed - pos));
    fuzz::expect(line && (line->is_object() || line->is_array()), "every line written is a JSON message or batch");
    pos = feed + 1;
  }
  return 0;
}
