/*
 * Checks the text form of run events, dump records, table rows and the closing summary line. An
 * event is rendered into a pair of strings, one for stdout and one for stderr, and nothing is
 * printed, so the tests compare plain values. Records arrive as JSON and are laid out by their
 * kind, with tables going row by row through the same padding rules that TableRows checks alone.
 * The summary is built from whichever report fields are set.
 */
#include "cli/text_output.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"

namespace zephrin::cli {
namespace {

using core::json::Json;

// g++ 12 false warning: see ARCHITECTURE.md (the stage is made in place).
template <class Stage>
core::RunEvent stage(Stage s) {
  core::RunEvent event;
  // std::get throws unless the event holds a Stage, so this relies on Stage being what a default
  // RunEvent starts with.
  std::get<core::RunEvent::Stage>(event.value).stage.value.template emplace<Stage>(std::move(s));
  return event;
}
core::RunEvent text_out(std::string text) {
  return core::RunEvent{core::RunEvent::Stdout{core::StdoutItem{core::StdoutItem::Text{std::move(text)}}}};
}
core::RunEvent record(const Json& value) {
  return core::RunEvent{
      core::RunEvent::Stdout{core::StdoutItem{core::StdoutItem::Record{core::DumpRecord::from_json(value)}}}};
}

TEST(TextOutput, EventsGoToTheirStreams) {
  // Holds a colour sequence and a window title sequence. Removing both leaves "red plain": the
  // title text goes as well, as it is part of its sequence.
  const std::string coloured = "\x1b[31mred\x1b[0m \x1b]0;title\x07plain";
  struct Case {
    const char* what;
    core::RunEvent event;
    bool terminal;
    ConsoleText expected;
  };
  // Progress goes to stderr so that stdout carries nothing but the script's own output and
  // records. Script stdout passes through unchanged, colours included and with no line feed added
  // to a prompt. Script stderr loses its escapes unless the sink is a terminal. Building, started
  // and build-line events give no text.
  const std::vector<Case> cases = {
      {"crates", stage(core::RunStage::PreparingCrates{{"a", "b"}}), false, {"", "Preparing crates… (a, b)\n"}},
      {"no crates", stage(core::RunStage::PreparingCrates{{}}), false, {"", "Preparing crates… ()\n"}},
      {"building", stage(core::RunStage::Building{}), false, {"", ""}},
      {"started", stage(core::RunStage::Started{42}), false, {"", ""}},
      {"build line", core::RunEvent{core::RunEvent::BuildLine{"   Compiling serde"}}, false, {"", ""}},
      {"stdout kept", text_out(coloured), false, {coloured, ""}},
      {"prompt", text_out("name? "), false, {"name? ", ""}},
      {"stderr plain", core::RunEvent{core::RunEvent::Stderr{coloured}}, false, {"", "red plain"}},
      {"stderr terminal", core::RunEvent{core::RunEvent::Stderr{coloured}}, true, {"", coloured}},
      {"record",
       record(Json::parse(R"({"kind":"dump","title":"n","type":"i32","value":5})")),
       false,
       {"── n i32 ──\n5\n", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ConsoleText written = render_run_event(TextEventSink{c.terminal}, c.event);
    EXPECT_EQ(written.out, c.expected.out);
    EXPECT_EQ(written.err, c.expected.err);
  }
}

// The heading holds title and type, where present, between two rules. A title that is not a string
// counts as absent, so 7 leaves "── ──". A kind without a layout of its own, or a value that is no
// object, is shown as indented JSON.
TEST(TextOutput, RecordsByKind) {
  struct Case {
    const char* record;
    std::string expected;
  };
  // A column is as wide as its longest cell, header included: "name" gives 4 and "22" gives 2, and
  // the rule adds one dash beside each crossing, 5 and 3. Null cells are blank and objects compact
  // JSON. Cells beyond the last column are dropped, and a row that is not an array becomes an
  // empty line. The "showing" line needs truncated to be the boolean true; without total_rows it
  // says null.
  const std::vector<Case> cases = {
      {R"({"kind":"dump","type":"Point","value":{"x":1,"y":[2.0,null]}})",
       "── Point ──\n{\n  \"x\": 1,\n  \"y\": [\n    2.0,\n    null\n  ]\n}\n"},
      {R"({"kind":"dump"})", "── ──\nnull\n"},
      {R"({"kind":"dump","value":[]})", "── ──\n[]\n"},
      {R"({"kind":"debug","title":"p","text":"Point {\n    x: 1,\n}"})", "── p ──\nPoint {\n    x: 1,\n}\n"},
      {R"({"kind":"debug","text":5})", "── ──\n\n"},
      {R"({"kind":"chart","title":7,"series":[]})",
       "── ──\n{\n  \"kind\": \"chart\",\n  \"title\": 7,\n  \"series\": []\n}\n"},
      {R"({"message":"x"})", "── ──\n{\n  \"message\": \"x\"\n}\n"},
      {R"([1,2])", "── ──\n[\n  1,\n  2\n]\n"},
      {R"({"kind":"table","columns":["name","n"],"rows":[["a",1],["bb",22]]})",
       "── ──\nname │ n\n─────┼───\na    │ 1\nbb   │ 22\n"},
      {R"({"kind":"table","columns":["k","v","w"],"rows":[[{"a":1},null,"x"],["é","",""]]})",
       "── ──\nk       │ v │ w\n────────┼───┼──\n{\"a\":1} │   │ x\né       │   │\n"},
      {R"({"kind":"table","columns":["a"],"rows":[["x","extra"],"notarow",[]]})", "── ──\na\n─\nx\n\n\n"},
      {R"({"kind":"table","rows":[["a"],["b"]]})", "── ──\n\n\n\n\n"},
      {R"({"kind":"table","columns":["a"],"rows":[["1"]],"truncated":true,"total_rows":5000})",
       "── ──\na\n─\n1\n(showing 1 of 5000 rows)\n"},
      {R"({"kind":"table","columns":["a"],"rows":[],"truncated":true})", "── ──\na\n─\n(showing 0 of null rows)\n"},
      {R"({"kind":"table","columns":["a"],"rows":[],"truncated":"yes"})", "── ──\na\n─\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(render_dump_record(Json::parse(c.record)), c.expected);
  }
}

// Cells are padded to their width and joined with " │ ", then white space at the end is trimmed,
// so the last column leaves no blanks. A cell that is too long is not cut, and a cell without a
// width is dropped. A width of 70000 pads as far as 65535 characters: "a" plus 65534 blanks.
TEST(TextOutput, TableRows) {
  EXPECT_EQ(format_table_row({4, 2}, {"a", "1"}), "a    │ 1");
  EXPECT_EQ(format_table_row({4, 2}, {"bb"}), "bb");
  EXPECT_EQ(format_table_row({1}, {"long", "dropped"}), "long");
  EXPECT_EQ(format_table_row({3, 3}, {"x", "\u3000"}), "x   │");  // ideographic space is white space
  EXPECT_EQ(format_table_row({2, 1}, {"ÿ", "z"}), "ÿ  │ z");      // widths count characters
  EXPECT_EQ(format_table_row({}, {}), "");
  // A column past the limit is laid out without filling spaces.
  EXPECT_EQ(format_table_row({70000, 1}, {"a", "b"}), std::string("a") + std::string(65534, ' ') + " │ b");
}

// Times are given in seconds, 12345 ms with one decimal and 400 ms with two. 15 ms shows as 0.01,
// since 0.015 has no exact double and the nearest one lies just below it. 5242880 bytes divided by
// 1024 * 1024 give 5.0 MB.
TEST(TextOutput, SummaryLine) {
  core::RunReport all;
  all.prepare_crates_ms = 12345;
  all.build_ms = 400;
  all.run_ms = 15;
  all.exit_code = 0;
  all.peak_memory_bytes = 5242880;
  EXPECT_EQ(run_summary_line(all),
            "Crates prepared in 12.3 s · built in 0.40 s · ran in 0.01 s · exit 0 · peak 5.0 MB");

  struct Case {
    core::RunStatus status;
    std::optional<int> exit_code;
    std::string expected;
  };
  // With no timings set, the outcome is the whole line and takes the capital letter. A failed run
  // without an exit code shows a question mark.
  const std::vector<Case> cases = {
      {{core::RunStatus::Failed{}}, 3, "Exit 3"},
      {{core::RunStatus::Failed{}}, std::nullopt, "Exit ?"},
      {{core::RunStatus::CompileError{}}, std::nullopt, "Did not compile"},
      {{core::RunStatus::Cancelled{}}, std::nullopt, "Cancelled"},
      {{core::RunStatus::TimedOut{}}, std::nullopt, "Timed out"},
      {{core::RunStatus::Error{"cargo was not found"}}, std::nullopt, "Error: cargo was not found"},
  };
  for (const auto& c : cases) {
    core::RunReport report;
    report.status = c.status;
    report.exit_code = c.exit_code;
    EXPECT_EQ(run_summary_line(report), c.expected);
  }
  // Here a timing comes first and takes the capital, so the same outcome is written in lower case.
  core::RunReport built;
  built.build_ms = 1500;
  built.status = {core::RunStatus::CompileError{}};
  EXPECT_EQ(run_summary_line(built), "Built in 1.50 s · did not compile");
}

}  // namespace
}  // namespace zephrin::cli
