// The tool catalogue: its sixteen entries, their flags and texts, and the thirty-two schemas
// compared byte for byte with the reviewed golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "agent/schema/catalogue.h"

namespace zephrin::agent {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(ZEPHRIN_SOURCE_DIR) / "tests/agent/golden";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Expected {
  std::string_view name;
  bool read_only;
  bool window;
};

constexpr Expected kTools[] = {
    {"run_script", false, false},     {"check_script", false, false},   {"complete", false, false},
    {"hover", false, false},          {"format_script", false, false},  {"crate_search", false, false},
    {"get_last_output", true, false}, {"metrics_summary", true, false}, {"read_app_log", true, false},
    {"export_project", false, false}, {"build_app", false, false},      {"list_tabs", true, true},
    {"get_open_script", true, true},  {"open_script", false, true},     {"set_open_script", false, true},
    {"run_open_script", false, true},
};

TEST(ToolCatalogue, HoldsTheSixteenToolsInOrderWithTheirFlags) {
  ASSERT_EQ(TOOL_CATALOGUE.size(), std::size(kTools));
  std::size_t i = 0;
  for (const ToolDef& tool : TOOL_CATALOGUE) {
    EXPECT_EQ(tool.name, kTools[i].name);
    EXPECT_EQ(tool.read_only, kTools[i].read_only) << tool.name;
    EXPECT_EQ(tool.window, kTools[i].window) << tool.name;
    EXPECT_EQ(TOOL_CATALOGUE.find(tool.name), &tool);
    ++i;
  }
  EXPECT_EQ(TOOL_CATALOGUE.find("Run_script"), nullptr);
  EXPECT_EQ(TOOL_CATALOGUE.find("run_script "), nullptr);
}

TEST(ToolCatalogue, SchemasMatchTheReviewedGoldenFiles) {
  for (const ToolDef& tool : TOOL_CATALOGUE) {
    for (const auto& [which, schema] : {std::pair{"input", &tool.input_schema}, std::pair{"output", &tool.output_schema}}) {
      const auto path = kGolden / (std::string(tool.name) + "." + which + ".json");
      EXPECT_EQ(schema->dump(2) + "\n", read_file(path)) << path;
      EXPECT_EQ((*schema)["$schema"], "https://json-schema.org/draft/2020-12/schema");
      EXPECT_FALSE(schema->contains("title"));
      EXPECT_FALSE(schema->contains("description"));
    }
  }
}

TEST(ToolCatalogue, RootTextsStayOutWhileDefinitionsKeepTheirs) {
  const ToolDef& run = *TOOL_CATALOGUE.find("run_script");
  EXPECT_EQ(run.input_schema.dump().find("Arguments of `run_script`."), std::string::npos);
  EXPECT_EQ(run.output_schema["$defs"]["AgentOutput"]["description"], "A run's output, bounded.");
  const ToolDef& last = *TOOL_CATALOGUE.find("get_last_output");
  EXPECT_EQ(last.output_schema.dump().find("A run's output, bounded."), std::string::npos);
  EXPECT_EQ(TOOL_CATALOGUE.find("get_open_script")->output_schema, TOOL_CATALOGUE.find("open_script")->output_schema);
}

TEST(ToolCatalogue, DescriptionsAreTheFixedTexts) {
  const std::string list_tabs(TOOL_CATALOGUE.find("list_tabs")->description);
  const std::string gap(14, ' ');
  EXPECT_NE(list_tabs.find("whether it is the" + gap + "active tab"), std::string::npos);
  EXPECT_NE(list_tabs.find("and its id)." + gap + "Needs an attached"), std::string::npos);
  EXPECT_EQ(list_tabs.find(gap + " "), std::string::npos);
  EXPECT_EQ(TOOL_CATALOGUE.find("read_app_log")->description, "The tail of Zephrin's rolling text log.");
  EXPECT_EQ(TOOL_CATALOGUE.find("crate_search")->description,
            "Searches crates.io: name, newest version, description, downloads and features. Use the name and "
            "version in `crates` or a `//! ```cargo` header.");
  std::set<std::string_view> names;
  for (const ToolDef& tool : TOOL_CATALOGUE) {
    names.insert(tool.name);
    EXPECT_EQ(std::string(tool.description).find('\n'), std::string::npos) << tool.name;
    EXPECT_EQ(std::string(tool.description).find(".exe"), std::string::npos) << tool.name;
  }
  EXPECT_EQ(names.size(), 16u);
}

}  // namespace
}  // namespace zephrin::agent
