// The MCP records a tools server exchanges, and their JSON forms (keys in the order written here;
// absent optional fields are left out).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/jsonrpc/error_object.h"

namespace zephrin::mcp {

namespace jsonrpc = core::jsonrpc;
using core::json::Json;

/// A program's name and version (`serverInfo`, `clientInfo`).
struct Implementation {
  std::string name;
  std::string version;
};

struct ToolsCapability {
  bool list_changed = false;  // the server sends notifications/tools/list_changed
};

/// What the server offers; a tools server offers tools only.
struct ServerCapabilities {
  std::optional<ToolsCapability> tools;
};

/// How the server introduces itself on initialize and server/discover.
struct ServerInfo {
  std::string protocol_version;  // the newest revision the server offers
  ServerCapabilities capabilities;
  Implementation server_info;
  std::optional<std::string> instructions;
};

struct ToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
};

/// One entry of tools/list.
struct Tool {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  Json input_schema;
  std::optional<Json> output_schema;
  std::optional<ToolAnnotations> annotations;
};

struct ListToolsParams {
  std::optional<std::string> cursor;
};

struct ListToolsResult {
  std::vector<Tool> tools;
  std::optional<std::string> next_cursor;
};

struct CallToolParams {
  std::string name;
  Json arguments;  // the arguments object, or null when the request has none
};

struct TextContent {
  std::string text;
};

/// A tool's answer; a tool's own failure is a result with `is_error` set.
struct CallToolResult {
  std::vector<TextContent> content;
  std::optional<Json> structured_content;
  bool is_error = false;
};

Json to_json(const Implementation& v);
Json to_json(const ServerCapabilities& v);
Json to_json(const ToolAnnotations& v);
Json to_json(const Tool& v);
Json to_json(const ListToolsResult& v);
Json to_json(const CallToolResult& v);

/// The params of tools/list and tools/call as the client sent them (an object, or null for none);
/// an Invalid Params error when they cannot be read.
std::expected<ListToolsParams, jsonrpc::Error> list_tools_params(const Json& params);
std::expected<CallToolParams, jsonrpc::Error> call_tool_params(Json params);

/// The `clientInfo` of an initialize request or of a stateless request's `_meta`: an object with a
/// string name and version, else nothing.
std::optional<Implementation> implementation_from_json(const Json& value);

}  // namespace zephrin::mcp
