/*
 * Translates between the MCP records and JSON. On the way out the to_json overloads build on each
 * other, a tool list converting its tools and a tool its annotations. On the way in the readers
 * test a value's type before taking it, so a wrong type ends as an error, an absent field or no
 * value.
 */
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

Json to_json(const Implementation& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["version"] = v.version;
  return j;
}

Json to_json(const ServerCapabilities& v) {
  Json j = Json::object();
  if (v.tools) {
    Json tools = Json::object();
    // A capability without list changes is written as "tools":{}, which still tells the client
    // that there are tools.
    if (v.tools->list_changed) tools["listChanged"] = true;
    j["tools"] = std::move(tools);
  }
  return j;
}

Json to_json(const ToolAnnotations& v) {
  Json j = Json::object();
  if (v.title) j["title"] = *v.title;
  // The tests on the hints ask whether one is set, not whether it is true: a hint of false is
  // written as false.
  if (v.read_only_hint) j["readOnlyHint"] = *v.read_only_hint;
  if (v.destructive_hint) j["destructiveHint"] = *v.destructive_hint;
  if (v.idempotent_hint) j["idempotentHint"] = *v.idempotent_hint;
  if (v.open_world_hint) j["openWorldHint"] = *v.open_world_hint;
  return j;
}

Json to_json(const Tool& v) {
  Json j = Json::object();
  j["name"] = v.name;
  if (v.title) j["title"] = *v.title;
  if (v.description) j["description"] = *v.description;
  j["inputSchema"] = v.input_schema;
  if (v.output_schema) j["outputSchema"] = *v.output_schema;
  if (v.annotations) j["annotations"] = to_json(*v.annotations);
  return j;
}

Json to_json(const ListToolsResult& v) {
  // Starting from an array makes an empty listing [] instead of null.
  Json tools = Json::array();
  for (const auto& t : v.tools) tools.push_back(to_json(t));
  Json j = Json::object();
  j["tools"] = std::move(tools);
  if (v.next_cursor) j["nextCursor"] = *v.next_cursor;
  return j;
}

Json to_json(const CallToolResult& v) {
  Json content = Json::array();
  for (const auto& c : v.content) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = c.text;
    content.push_back(std::move(item));
  }
  Json j = Json::object();
  j["content"] = std::move(content);
  if (v.structured_content) j["structuredContent"] = *v.structured_content;
  j["isError"] = v.is_error;
  return j;
}

std::expected<ListToolsParams, jsonrpc::Error> list_tools_params(const Json& params) {
  ListToolsParams read;
  if (params.is_object()) {
    // A cursor of another type is ignored like any cursor: every listing is whole.
    auto cursor = params.find("cursor");
    if (cursor != params.end() && cursor->is_string()) read.cursor = cursor->get<std::string>();
  }
  return read;
}

std::expected<CallToolParams, jsonrpc::Error> call_tool_params(Json params) {
  // find is called only on an object; for other params end() fills in, and the next test checks
  // is_object first, so it is not dereferenced.
  auto name = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name == params.end() || !name->is_string())
    return std::unexpected(jsonrpc::Error{jsonrpc::kInvalidParams, "Invalid params: \"name\" must be a string", {}});
  CallToolParams read;
  read.name = name->get<std::string>();
  // "arguments": null counts as none given and leaves the field at its default.
  if (auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected(
          jsonrpc::Error{jsonrpc::kInvalidParams, "Invalid params: \"arguments\" must be an object", {}});
    // Moving is possible because params is this function's own copy; the name was copied out
    // before.
    read.arguments = std::move(*args);
  }
  return read;
}

std::optional<Implementation> implementation_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  auto version = value.find("version");
  if (name == value.end() || !name->is_string() || version == value.end() || !version->is_string()) return std::nullopt;
  return Implementation{name->get<std::string>(), version->get<std::string>()};
}

}  // namespace zephrin::mcp
