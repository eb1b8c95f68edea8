#include "mcp/protocol/types.h"

#include <gtest/gtest.h>

namespace zephrin::mcp {
namespace {

TEST(McpTypes, RecordsAreWrittenInFieldOrderWithoutAbsentFields) {
  Tool bare;
  bare.name = "t";
  bare.input_schema = Json::object({{"type", "object"}});
  Tool full = bare;
  full.title = "T";
  full.description = "does t";
  full.output_schema = Json::object({{"type", "object"}});
  full.annotations = ToolAnnotations{"A", true, false, true, false};
  ToolAnnotations read_only;
  read_only.read_only_hint = true;

  CallToolResult failed;
  failed.content.push_back(TextContent{"it broke"});
  failed.is_error = true;
  CallToolResult structured;
  structured.content.push_back(TextContent{"{\"b\":1,\"a\":2}"});
  structured.structured_content = Json::parse(R"({"b":1,"a":2})");

  ServerCapabilities none;
  ServerCapabilities tools;
  tools.tools = ToolsCapability{};
  ServerCapabilities changing;
  changing.tools = ToolsCapability{.list_changed = true};

  struct Case {
    Json written;
    std::string text;
  };
  const Case cases[] = {
      {to_json(bare), R"({"name":"t","inputSchema":{"type":"object"}})"},
      {to_json(full),
       R"({"name":"t","title":"T","description":"does t","inputSchema":{"type":"object"},"outputSchema":{"type":"object"},)"
       R"("annotations":{"title":"A","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})"},
      {to_json(read_only), R"({"readOnlyHint":true})"},
      {to_json(ListToolsResult{{bare}, std::nullopt}), R"({"tools":[{"name":"t","inputSchema":{"type":"object"}}]})"},
      {to_json(ListToolsResult{{}, "next"}), R"({"tools":[],"nextCursor":"next"})"},
      {to_json(failed), R"({"content":[{"type":"text","text":"it broke"}],"isError":true})"},
      {to_json(structured),
       R"({"content":[{"type":"text","text":"{\"b\":1,\"a\":2}"}],"structuredContent":{"b":1,"a":2},"isError":false})"},
      {to_json(none), R"({})"},
      {to_json(tools), R"({"tools":{}})"},
      {to_json(changing), R"({"tools":{"listChanged":true}})"},
      {to_json(Implementation{"zephrin-mcp", "0.1.0"}), R"({"name":"zephrin-mcp","version":"0.1.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::json::to_text(c.written), c.text);
}

TEST(McpTypes, ClientInfoIsANameAndAVersionOrNothing) {
  struct Case {
    std::string json;
    bool read;
  };
  const Case cases[] = {
      {R"({"name":"client","version":"1.0"})", true},
      {R"({"name":"client","version":"1.0","title":"Client","websiteUrl":"x"})", true},
      {R"({"name":"client"})", false},
      {R"({"version":"1.0"})", false},
      {R"({"name":1,"version":"1.0"})", false},
      {R"({"name":"client","version":1})", false},
      {R"("client")", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    auto info = implementation_from_json(Json::parse(c.json));
    EXPECT_EQ(info.has_value(), c.read) << c.json;
    if (info) {
      EXPECT_EQ(info->name, "client");
      EXPECT_EQ(info->version, "1.0");
    }
  }
}

TEST(McpTypes, ToolCallParamsNeedANameAndAtMostAnArgumentsObject) {
  struct Case {
    std::string json;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"name":"run"})", ""},
      {R"({"name":"run","arguments":null})", ""},
      {R"({"name":"run","arguments":{"code":"x"},"_meta":{}})", ""},
      {R"({"name":""})", ""},
      {R"(null)", "Invalid params: \"name\" must be a string"},
      {R"({})", "Invalid params: \"name\" must be a string"},
      {R"({"name":7})", "Invalid params: \"name\" must be a string"},
      {R"({"name":"run","arguments":[1]})", "Invalid params: \"arguments\" must be an object"},
      {R"({"name":"run","arguments":"x"})", "Invalid params: \"arguments\" must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto params = call_tool_params(Json::parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(params);
      Json sent = Json::parse(c.json);
      EXPECT_EQ(Json(params->name), sent["name"]);
      EXPECT_EQ(params->arguments, sent.value("arguments", Json(nullptr)));
    } else {
      ASSERT_FALSE(params);
      EXPECT_EQ(params.error().code, jsonrpc::kInvalidParams);
      EXPECT_EQ(params.error().message, c.error);
    }
  }
}

TEST(McpTypes, AListingCursorIsKeptOnlyWhenItIsAText) {
  EXPECT_EQ(list_tools_params(Json::parse(R"({"cursor":"c2"})"))->cursor, "c2");
  EXPECT_FALSE(list_tools_params(Json::parse(R"({"cursor":2})"))->cursor);
  EXPECT_FALSE(list_tools_params(nullptr)->cursor);
}

}  // namespace
}  // namespace zephrin::mcp
