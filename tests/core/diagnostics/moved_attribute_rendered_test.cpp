// rustc's own messages (cargo's JSON lines, saved from real builds of the wrapped scripts beside
// them) about inner attributes that the wrapper moved to line 1 or put beside the opening of
// `main`, mapped back to the scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/ansi/ansi.h"
#include "core/diagnostics/cargo_messages.h"
#include "core/diagnostics/suggestions.h"
#include "core/script/wrap.h"
#include "tests/support/file_text.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

fs::path output_folder() { return fs::path(ZEPHRIN_SOURCE_DIR) / "tests" / "core" / "diagnostics" / "rustc_output"; }

struct Mapped {
  std::string rendered;  // every diagnostic's rendered text, without colours
  std::vector<std::string> fixes;
};

// The fixture's script wrapped as the engine wraps it, and the saved messages read against it.
Mapped map_saved_messages(const std::string& name) {
  const std::string script = test::read_file(output_folder() / (name + ".rs"));
  const auto wrapped = wrap_script(script, std::nullopt);
  EXPECT_TRUE(wrapped.has_value());
  if (!wrapped) return {};
  const DiagnosticContext context{.bin_name = "s_demo",
                                  .display_name = "demo.rs",
                                  .script_lines = wrapped->line_count,
                                  .leading_attributes = wrapped->leading_attributes,
                                  .inserted_texts = wrapped->inserted_texts};
  CargoMessages messages;
  std::istringstream lines(test::read_file(output_folder() / (name + ".jsonl")));
  for (std::string line; std::getline(lines, line);) handle_cargo_message(messages, line, context);
  Mapped mapped;
  for (const ScriptDiagnostic& d : messages.diagnostics) {
    mapped.rendered += strip_ansi(d.rendered.value_or(""));
    for (const auto& [span, text] : machine_applicable(d))
      mapped.fixes.push_back(std::to_string(span.line_start) + ":" + std::to_string(span.col_start) + "-" +
                             std::to_string(span.line_end) + ":" + std::to_string(span.col_end) + " " + text);
  }
  return mapped;
}

TEST(MovedAttributeRendered, ShowsOnlyTheScriptsOwnText) {
  struct Case {
    const char* name;
    std::string rendered;
    std::vector<std::string> fixes;
  };
  const Case cases[] = {
      {"attribute_in_statements",
       "warning: unknown lint: `unused_variablez`\n"
       " --> demo.rs:3:13\n"
       "  |\n"
       "3 |    #![allow(unused_variablez)]\n"
       "  |             ^^^^^^^^^^^^^^^^ help: did you mean: `unused_variables`\n"
       "  |\n"
       "  = note: `#[warn(unknown_lints)]` on by default\n\n",
       {}},
      {"attribute_in_program",
       "warning: unknown lint: `unused_variablez`\n"
       " --> demo.rs:3:13\n"
       "  |\n"
       "3 |    #![allow(unused_variablez)]\n"
       "  |             ^^^^^^^^^^^^^^^^ help: did you mean: `unused_variables`\n"
       "  |\n"
       "  = note: `#[warn(unknown_lints)]` on by default\n\n",
       {}},
      // The fine one is not shown; a diagnostic elsewhere in the script is as rustc wrote it.
      {"attribute_beside_a_fine_one",
       "warning: unknown lint: `missing_docz`\n"
       " --> demo.rs:2:9\n"
       "  |\n"
       "2 | #![deny(missing_docz)]\n"
       "  |         ^^^^^^^^^^^^ help: did you mean: `missing_docs`\n"
       "  |\n"
       "  = note: `#[warn(unknown_lints)]` on by default\n\n"
       "error[E0308]: mismatched types\n"
       " --> demo.rs:4:14\n"
       "  |\n"
       "4 | let b: i32 = \"x\";\n"
       "  |        ---   ^^^ expected `i32`, found `&str`\n"
       "  |        |\n"
       "  |        expected due to this\n\n",
       {}},
      // An attribute after an item stays on its line, beside the opening of `main`: the closing
      // lines are left out, and the help shows the script's line.
      {"attribute_after_an_item",
       "error: an inner attribute is not permitted in this context\n"
       " --> demo.rs:2:1\n"
       "  |\n"
       "2 |   #![allow(unused)]\n"
       "  |  _^^^^^^^^^^^^^^^^^\n"
       "3 | | println!(\"hi\");\n"
       "4 | |\n"
       "  | |_- the inner attribute doesn't annotate this function\n"
       "  |\n"
       "  = note: inner attributes, like `#![no_std]`, annotate the item enclosing them, and are usually found at "
       "the beginning of source files\n"
       "help: to annotate the function, change the attribute from inner to outer style\n"
       "  |\n"
       "2 - #![allow(unused)]\n"
       "2 + #[allow(unused)]\n"
       "  |\n\n",
       {"2:2-2:3 "}},
      // Suggestions within a moved attribute show on its line; what lies in the wrapper's line 1
      // alone shows no line.
      {"attribute_with_suggestions",
       "error: malformed `allow` attribute input\n"
       " --> demo.rs:2:3\n"
       "  |\n"
       "2 |   #![allow]\n"
       "  |   ^^^^^^^^^\n"
       "  |\n"
       "  = note: for more information, visit "
       "<https://doc.rust-lang.org/reference/attributes/diagnostics.html#lint-check-attributes>\n"
       "help: the following are the possible correct uses\n"
       "  |\n"
       "2 |   #![allow(lint1)]\n"
       "  |           +++++++\n"
       "2 |   #![allow(lint1, lint2, ...)]\n"
       "  |           +++++++++++++++++++\n"
       "2 |   #![allow(lint1, lint2, lint3, reason = \"...\")]\n"
       "  |           +++++++++++++++++++++++++++++++++++++\n\n"
       "error: unused import: `zephrin_dump::prelude::*`\n"
       " --> demo.rs:(generated code)\n"
       "  |\n"
       "  |\n\n"
       "error: unnecessary trailing semicolon\n"
       " --> demo.rs:(generated code)\n"
       "  |\n"
       "  |\n"
       "  = note: `#[deny(redundant_semicolons)]` implied by `#[deny(unused)]`\n\n"
       "error: unused variable: `x`\n"
       " --> demo.rs:4:5\n"
       "  |\n"
       "4 | let x = 1;\n"
       "  |     ^ help: if this is intentional, prefix it with an underscore: `_x`\n"
       "  |\n"
       "  = note: `#[deny(unused_variables)]` implied by `#[deny(unused)]`\n\n",
       {"4:5-4:6 _x"}},
      // attribute_after_an_item's message with its help turned into one that edits the opening of
      // `main`: the help is left out, and its fix is not offered.
      {"suggestion_into_the_opening",
       "error: an inner attribute is not permitted in this context\n"
       " --> demo.rs:2:1\n"
       "  |\n"
       "2 |   #![allow(unused)]\n"
       "  |  _^^^^^^^^^^^^^^^^^\n"
       "3 | | println!(\"hi\");\n"
       "4 | |\n"
       "  | |_- the inner attribute doesn't annotate this function\n"
       "  |\n"
       "  = note: inner attributes, like `#![no_std]`, annotate the item enclosing them, and are usually found at "
       "the beginning of source files\n\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mapped mapped = map_saved_messages(c.name);
    EXPECT_EQ(mapped.rendered, c.rendered);
    EXPECT_EQ(mapped.fixes, c.fixes);
  }
}

}  // namespace
}  // namespace zephrin::core
