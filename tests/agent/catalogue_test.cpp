// The tool catalogue: what its sixteen entries promise their callers, their texts, and the
// thirty-two schemas compared byte for byte with the reviewed golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "agent/tools/catalogue.h"

namespace zephrin::agent {
namespace {

// Walks the global tool catalogue and holds each entry against fixed expectations: look-up by
// name, handler, window requirement, schemas and description. The directory here and the file
// reader below serve the schema test, which compares a dumped schema with a file named after the
// tool and the direction. The remaining expectations are literals in the tests, so a changed
// schema needs its golden file changed and a changed description needs its literal changed. The
// tests share nothing but the catalogue, which they read only, so their order does not matter.
const std::filesystem::path kGolden = std::filesystem::path(ZEPHRIN_SOURCE_DIR) / "tests/agent/golden";

// Binary mode keeps the bytes as they are on disk, which the byte comparison needs. A file that
// cannot be opened yields an empty string and no exception; the schema test then fails, because
// its expected text holds at least a line feed.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the dispatcher and the clients rely on: sixteen tools under distinct names, each found by its
// exact name alone and carrying its handler and object schemas, and the window's tools told apart
// in their own texts, so that an agent reading the list knows which need the window.
TEST(ToolCatalogue, EveryToolIsReachableByItsOneNameAndSaysWhatItNeeds) {
  EXPECT_EQ(TOOL_CATALOGUE.size(), 16u);
  std::set<std::string_view> names;
  for (const ToolDef& tool : TOOL_CATALOGUE) {
    SCOPED_TRACE(std::string(tool.name));
    EXPECT_TRUE(names.insert(tool.name).second) << "a second tool of the name";
    // Compares addresses, so the look-up has to return the catalogue's own entry and not merely
    // one that looks equal.
    EXPECT_EQ(TOOL_CATALOGUE.find(tool.name), &tool);
    std::string upper(tool.name);
    // Raises the first letter only, for example 'r' (114) - 97 + 65 = 82, 'R', giving
    // "Run_script". The arithmetic presumes a name that is not empty and starts with a lower-case
    // ASCII letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(TOOL_CATALOGUE.find(upper), nullptr);
    EXPECT_EQ(TOOL_CATALOGUE.find(std::string(tool.name) + " "), nullptr);
    EXPECT_NE(tool.handler, nullptr);
    EXPECT_EQ(tool.input_schema["type"], "object");
    EXPECT_EQ(tool.output_schema["type"], "object");
    // Checks both directions: a tool that needs the window has to say so, and any other must not
    // hold the phrase. The text of get_last_output speaks of "a Zephrin window attached", which
    // does not match, so optional use of the window does not count.
    EXPECT_EQ(tool.needs_window(), std::string(tool.description).find("Needs an attached") != std::string::npos);
  }
  EXPECT_EQ(TOOL_CATALOGUE.find(""), nullptr);
}

TEST(ToolCatalogue, SchemasMatchTheReviewedGoldenFiles) {
  for (const ToolDef& tool : TOOL_CATALOGUE) {
    // Pairs each direction with a pointer to its schema, so neither schema is copied and one loop
    // body serves both.
    for (const auto& [which, schema] :
         {std::pair{"input", &tool.input_schema}, std::pair{"output", &tool.output_schema}}) {
      // For run_script this gives run_script.input.json and then run_script.output.json in the
      // golden directory.
      const auto path = kGolden / (std::string(tool.name) + "." + which + ".json");
      // The dump is indented by two spaces and ends without a line feed, so one is added; a golden
      // file has to end in exactly one.
      EXPECT_EQ(schema->dump(2) + "\n", read_file(path)) << path;
      EXPECT_EQ((*schema)["$schema"], "https://json-schema.org/draft/2020-12/schema");
      // Looks at the root object alone. Titles and descriptions further down are not covered here,
      // and the next test demands one of them.
      EXPECT_FALSE(schema->contains("title"));
      EXPECT_FALSE(schema->contains("description"));
    }
  }
}

TEST(ToolCatalogue, RootTextsStayOutWhileDefinitionsKeepTheirs) {
  const ToolDef& run = *TOOL_CATALOGUE.find("run_script");
  // Searches the whole dump, so the text may not have moved to a nested place either.
  EXPECT_EQ(run.input_schema.dump().find("Arguments of `run_script`."), std::string::npos);
  EXPECT_EQ(run.output_schema["$defs"]["AgentOutput"]["description"], "A run's output, bounded.");
  const ToolDef& last = *TOOL_CATALOGUE.find("get_last_output");
  // The same sentence that run_script keeps under its AgentOutput definition has to be absent
  // here, where it would describe the root.
  EXPECT_EQ(last.output_schema.dump().find("A run's output, bounded."), std::string::npos);
  EXPECT_EQ(TOOL_CATALOGUE.find("get_open_script")->output_schema, TOOL_CATALOGUE.find("open_script")->output_schema);
}

TEST(ToolCatalogue, DescriptionsAreTheFixedTexts) {
  const std::string list_tabs(TOOL_CATALOGUE.find("list_tabs")->description);
  const std::string gap(14, ' ');
  // The description is one line with runs of fourteen spaces inside it. These two searches demand
  // at least fourteen at each place, and the search for fifteen below rules out more, so together
  // they fix the width exactly.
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
    // A description has to stay on one line, and the name of a program file ending in ".exe" must
    // not appear. The words "release exe" in build_app pass, since no dot precedes them.
    EXPECT_EQ(std::string(tool.description).find('\n'), std::string::npos) << tool.name;
    EXPECT_EQ(std::string(tool.description).find(".exe"), std::string::npos) << tool.name;
  }
  EXPECT_EQ(names.size(), 16u);
}

// Thirteen texts are listed here; list_tabs, read_app_log and crate_search are covered by the test
// above, which makes sixteen. A new tool needs its text in one of the two tests, as this loop
// walks the list and not the catalogue.
TEST(ToolCatalogue, EveryOtherDescriptionIsItsFixedText) {
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"run_script",
       "Builds and runs a Rust script out of process and returns what it printed. Write loose "
       "statements (they are wrapped in a main that returns Result, so `?` works) or a full "
       "program with `fn main`. `x.dump()` shows any Serialize value as a structured tree, "
       "`rows.dump_table()` as a table, `x.dump_debug()` for Debug-only types; dumps come back as "
       "records in `output.segments`, in order with the console text. Add crates with `crates` or "
       "a leading `//! ```cargo` header. The first run of a new crate set builds the crates "
       "(`prepare_crates_ms`); later runs only compile the script. Diagnostics carry line/column "
       "in YOUR code. The script runs as the user, on this computer."},
      {"check_script",
       "Compiles a script without running it (cargo check, or clippy with `clippy: true`) and "
       "returns diagnostics with line/column in your code. Downloads and builds the script's "
       "crates if they are not built yet."},
      {"complete",
       "Completions at a line/column of a script, from rust-analyzer. Only available when "
       "rust-analyzer is running in this host."},
      {"hover",
       "Type and documentation of the symbol at a line/column of a script, from rust-analyzer. "
       "Only available when rust-analyzer is running in this host."},
      {"format_script",
       "Formats a script with rustfmt and returns the formatted code. The dependency header is "
       "kept as written."},
      {"get_last_output",
       "The output of the last run as structured data: console text segments plus every dump as "
       "its record (tree, table, chart). With a Zephrin window attached it is the last run in the "
       "tab the user sees; otherwise the last run_script of this server. Capped at 200000 "
       "characters: `truncated` is set and `omitted_segments` counts what was dropped."},
      {"metrics_summary",
       "p50 / p95 / max milliseconds per metric event (run.first_output, run.build, check, ...) "
       "from the metrics files Zephrin writes."},
      {"export_project",
       "Writes a script as a standalone Cargo package (Cargo.toml, src/main.rs, the zephrin-dump "
       "helper crate) without building it. Writes files, so the user is asked first when a "
       "Zephrin window is attached."},
      {"build_app",
       "Builds a script into a release exe (cargo build --release of the exported package) and "
       "copies it to `output_exe`. Compile errors come back with your line numbers. Asks the user "
       "first when a Zephrin window is attached."},
      {"get_open_script",
       "Reads the script in the Zephrin tab the user is looking at (or the tab with the given "
       "id): id, name, mode and the current code, including unsaved edits. Needs an attached "
       "Zephrin window."},
      {"open_script",
       "Opens a new tab in the Zephrin window with the given code and makes it the active tab, "
       "without running it. Returns the tab id for run_open_script / set_open_script. Needs an "
       "attached Zephrin window; the user may be asked first."},
      {"set_open_script",
       "Replaces the whole code of a tab as one undoable edit (Ctrl+Z restores the previous "
       "code); the user sees it as a diff and the status bar says an agent changed it. Read the "
       "tab with get_open_script first so you do not overwrite the user's edits. Needs an "
       "attached Zephrin window; the user may be asked first."},
      {"run_open_script",
       "Runs the tab's code in the Zephrin window exactly as the Run button does, so the user "
       "watches the output appear. Waits for the run to end (or the timeout) and returns status, "
       "exit code, diagnostics and the output as structured data. Needs an attached Zephrin "
       "window; the user may be asked first."},
  };
  for (const auto& [name, text] : texts) {
    const ToolDef* tool = TOOL_CATALOGUE.find(name);
    // Stops the test at a missing name, since the next line dereferences the pointer.
    ASSERT_NE(tool, nullptr) << name;
    EXPECT_EQ(tool->description, text) << name;
  }
}

}  // namespace
}  // namespace zephrin::agent
