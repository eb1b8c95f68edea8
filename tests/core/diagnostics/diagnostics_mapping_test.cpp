/*
 * Checks how rustc's JSON diagnostics and cargo's message stream become diagnostics about the
 * user's script. The script is compiled as a bin source whose first line belongs to the wrapper,
 * so script line n is bin line n + 1. A DiagnosticContext carries the names, the line count and
 * the texts the wrapper moved or inserted; convert_rustc_diagnostic maps spans with it, and
 * rewrite_rendered_diagnostic does the same for rendered text. handle_cargo_message takes one line
 * of the stream at a time and adds to a CargoMessages the caller keeps, so later lines can replace
 * earlier results.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/diagnostics/cargo_messages.h"
#include "core/diagnostics/mapping.h"
#include "core/diagnostics/patterns.h"
#include "core/diagnostics/rendered.h"
#include "core/diagnostics/suggestions.h"
#include "core/json/json.h"
#include "tests/support/log_capture.h"

namespace zephrin::core {
namespace {

using json::Json;

DiagnosticContext context(std::uint32_t lines) { return {"s_abc", "script.rs", lines}; }

Json parse(std::string_view text) { return Json::parse(text); }

// --- spans --------------------------------------------------------------------------------------

struct SpanCase {
  const char* name;
  // Sets where the script ends, and so which bin lines are clamped and marked as generated.
  std::uint32_t script_lines;
  // One element of rustc's `spans` array, kept as text so that a case can also hold wrong types or
  // something that is not an object.
  std::string span_json;
  DiagnosticSpan want;
};

// Leaves `file` empty, which is how a span in the script is told from one in another file. The
// numbers are script positions, after mapping, with columns counted from 1; column 0 means that
// rustc gave no usable number.
DiagnosticSpan script_span(std::uint32_t ls, std::uint32_t cs, std::uint32_t le, std::uint32_t ce, bool generated) {
  DiagnosticSpan s;
  s.line_start = ls, s.col_start = cs, s.line_end = le, s.col_end = ce, s.generated = generated;
  return s;
}

DiagnosticSpan file_span(std::string file, std::uint32_t ls, std::uint32_t cs, std::uint32_t le, std::uint32_t ce) {
  DiagnosticSpan s = script_span(ls, cs, le, ce, false);
  s.file = std::move(file);
  return s;
}

TEST(ConvertRustcDiagnostic, MapsSpansThroughTheLineMap) {
  const std::string bin = R"("file_name":"src/bin/s_abc.rs")";
  // Completes a span object in the script's bin source from its number members.
  auto at = [&](const std::string& lines) { return "{" + bin + "," + lines + "}"; };
  const SpanCase cases[] = {
      {"inside the script", 3, at(R"("line_start":3,"line_end":3,"column_start":7,"column_end":9)"),
       script_span(2, 7, 2, 9, false)},
      {"last script line", 3, at(R"("line_start":4,"line_end":4,"column_start":1,"column_end":2)"),
       script_span(3, 1, 3, 2, false)},
      {"line 1 is the wrapper's", 3, at(R"("line_start":1,"line_end":1,"column_start":1,"column_end":2)"),
       script_span(1, 1, 1, 2, true)},
      {"line 0", 3, at(R"("line_start":0,"line_end":0)"), script_span(1, 0, 1, 0, true)},
      {"past the end clamps to the last line", 3, at(R"("line_start":5,"line_end":6)"), script_span(3, 0, 3, 0, true)},
      {"past the end of an empty script", 0, at(R"("line_start":5,"line_end":2)"), script_span(1, 0, 1, 0, true)},
      {"only the end is generated", 3, at(R"("line_start":2,"line_end":5,"column_start":3,"column_end":1)"),
       script_span(1, 3, 3, 1, true)},
      {"numbers that do not count", 3,
       at(R"("line_start":-2,"line_end":2.0,"column_start":4294967296,"column_end":"5")"),
       script_span(1, 0, 1, 0, true)},
      {"missing numbers", 3, "{" + bin + "}", script_span(1, 0, 1, 0, true)},
      {"largest u32 column kept", 3, at(R"("line_start":2,"line_end":2,"column_start":4294967295,"column_end":1)"),
       script_span(1, 4294967295u, 1, 1, false)},
      {"windows path to the bin source", 3,
       R"({"file_name":"C:\\w\\0f3a\\src\\bin\\s_abc.rs","line_start":2,"line_end":2,"column_start":1,"column_end":1})",
       script_span(1, 1, 1, 1, false)},
      {"another script's bin", 3,
       R"({"file_name":"src/bin/s_other.rs","line_start":1,"line_end":9,"column_start":1,"column_end":2})",
       file_span("src/bin/s_other.rs", 1, 1, 9, 2)},
      {"dependency file keeps its name and raw lines", 3,
       R"({"file_name":"C:\\reg\\dep\\src\\lib.rs","line_start":40,"line_end":4294967295,"column_start":2,"column_end":-1})",
       file_span("C:\\reg\\dep\\src\\lib.rs", 40, 2, 4294967295u, 0)},
      {"dependency line above u32 reads 0", 3, R"({"file_name":"/dep/lib.rs","line_start":4294967296,"line_end":1})",
       file_span("/dep/lib.rs", 0, 0, 1, 0)},
      {"no file name is another file with an empty name", 3, R"({"line_start":2,"line_end":2})",
       file_span("", 2, 0, 2, 0)},
      {"file name of the wrong type", 3, R"({"file_name":7,"line_start":2})", file_span("", 2, 0, 0, 0)},
      {"a span that is not an object", 3, R"("src/bin/s_abc.rs")", file_span("", 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The span is wrapped in a diagnostic with no other member, since spans are converted as part
    // of one.
    Json d = {{"spans", Json::array({parse(c.span_json)})}};
    ScriptDiagnostic got = convert_rustc_diagnostic(d, context(c.script_lines));
    // The index below needs this to hold, and it also shows that a malformed span is kept and not
    // dropped.
    ASSERT_EQ(got.spans.size(), 1u);
    EXPECT_EQ(got.spans[0], c.want);
  }
}

// The first span has the right type for each member and the second a wrong one, so the same fields
// are seen both filled and left at their defaults.
TEST(ConvertRustcDiagnostic, TakesSpanFlagsAndTextsOnlyOfTheirOwnType) {
  Json d = parse(R"({"spans":[
    {"file_name":"src/bin/s_abc.rs","line_start":2,"line_end":2,"is_primary":true,"label":"here",
     "suggested_replacement":"","suggestion_applicability":"MachineApplicable"},
    {"file_name":"src/bin/s_abc.rs","line_start":2,"line_end":2,"is_primary":"true","label":null,
     "suggested_replacement":5,"suggestion_applicability":null}]})");
  ScriptDiagnostic got = convert_rustc_diagnostic(d, context(3));
  ASSERT_EQ(got.spans.size(), 2u);
  EXPECT_TRUE(got.spans[0].primary);
  EXPECT_EQ(got.spans[0].label, "here");
  // An empty replacement is a value of its own, a suggestion to delete the text, and must not be
  // merged with a missing one.
  EXPECT_EQ(got.spans[0].replacement, "");
  EXPECT_EQ(got.spans[0].applicability, "MachineApplicable");
  // The string "true" is not the boolean, so it does not make the span primary.
  EXPECT_FALSE(got.spans[1].primary);
  EXPECT_EQ(got.spans[1].label, std::nullopt);
  EXPECT_EQ(got.spans[1].replacement, std::nullopt);
  EXPECT_EQ(got.spans[1].applicability, std::nullopt);
}

// --- diagnostics --------------------------------------------------------------------------------

TEST(ConvertRustcDiagnostic, ReadsLevels) {
  // Levels are compared with their case, so `Warning` falls through to Note, as do a wrong type
  // and a missing level. Both the internal compiler error text and `failure-note` count as errors.
  const std::pair<const char*, Severity> cases[] = {
      {R"({"level":"error"})", Severity::Error},
      {R"({"level":"error: internal compiler error"})", Severity::Error},
      {R"({"level":"failure-note"})", Severity::Error},
      {R"({"level":"warning"})", Severity::Warning},
      {R"({"level":"help"})", Severity::Help},
      {R"({"level":"note"})", Severity::Note},
      {R"({"level":"Warning"})", Severity::Note},
      {R"({"level":3})", Severity::Note},
      {R"({})", Severity::Note},
  };
  for (const auto& [json, level] : cases)
    EXPECT_EQ(convert_rustc_diagnostic(parse(json), context(3)).level, level) << json;
  // These spellings end up in the log text when a generated diagnostic is dropped, as in `dropped
  // generated-code Warning: ...`.
  EXPECT_EQ(debug_text(Severity::Error), "Error");
  EXPECT_EQ(debug_text(Severity::Warning), "Warning");
  EXPECT_EQ(debug_text(Severity::Note), "Note");
  EXPECT_EQ(debug_text(Severity::Help), "Help");
}

TEST(ConvertRustcDiagnostic, ReadsCodesMessagesAndRenderedTexts) {
  // rustc nests the code in an object, so the text is read from `code.code`. A bare string in the
  // outer member is not taken as a code, even if it looks like one.
  const std::pair<const char*, std::optional<std::string>> codes[] = {
      {R"({"code":{"code":"E0425","explanation":"x"}})", "E0425"},
      {R"({"code":null})", std::nullopt},
      {R"({"code":{"code":5}})", std::nullopt},
      {R"({"code":"E0425"})", std::nullopt},
  };
  for (const auto& [json, code] : codes)
    EXPECT_EQ(convert_rustc_diagnostic(parse(json), context(3)).code, code) << json;

  // The two fields treat unusable input differently: a message falls back to the empty string,
  // while a rendered text becomes absent.
  ScriptDiagnostic none = convert_rustc_diagnostic(parse(R"({"message":7,"rendered":null})"), context(3));
  EXPECT_EQ(none.message, "");
  EXPECT_EQ(none.rendered, std::nullopt);

  ScriptDiagnostic with = convert_rustc_diagnostic(
      parse(R"({"message":"m","rendered":"error: m\n --> src/bin/s_abc.rs:3:5\n3 | x\n"})"), context(3));
  EXPECT_EQ(with.message, "m");
  EXPECT_EQ(with.rendered, "error: m\n --> script.rs:2:5\n2 | x\n");
}

TEST(ConvertRustcDiagnostic, AValueThatIsNotAnObjectHasNoMembers) {
  // One value of each kind that has no members: null, array, string and number. They must give an
  // empty diagnostic and not an exception.
  for (const char* json : {"null", "[1,2]", R"("error")", "12"}) {
    ScriptDiagnostic got = convert_rustc_diagnostic(parse(json), context(3));
    ScriptDiagnostic empty;
    // Set by hand because a missing level reads as Note, whatever the type starts with.
    empty.level = Severity::Note;
    EXPECT_EQ(got, empty) << json;
  }
}

// The flag on the diagnostic is derived from its spans, and the message prefix follows the flag.
// One span in the script is enough to keep both off.
TEST(ConvertRustcDiagnostic, GeneratedOnlyWhenEverySpanIs) {
  const std::string gen = R"({"file_name":"src/bin/s_abc.rs","line_start":1,"line_end":1})";
  const std::string own = R"({"file_name":"src/bin/s_abc.rs","line_start":2,"line_end":2})";
  auto with_spans = [](const std::string& spans) {
    return parse(R"({"message":"m","level":"warning","spans":[)" + spans + "]}");
  };
  ScriptDiagnostic all = convert_rustc_diagnostic(with_spans(gen + "," + gen), context(3));
  EXPECT_TRUE(all.generated);
  EXPECT_EQ(all.message, "(generated code) m");

  ScriptDiagnostic mixed = convert_rustc_diagnostic(with_spans(own + "," + gen), context(3));
  EXPECT_FALSE(mixed.generated);
  EXPECT_EQ(mixed.message, "m");
  // The span keeps its own flag even though the diagnostic as a whole is not generated.
  EXPECT_TRUE(mixed.spans[1].generated);

  // Having no spans must not pass as having all of them generated; otherwise rustc's messages
  // without a position would get the prefix and could be dropped.
  ScriptDiagnostic no_spans = convert_rustc_diagnostic(with_spans(""), context(3));
  EXPECT_FALSE(no_spans.generated);
}

TEST(ConvertRustcDiagnostic, ConvertsChildrenTheSameWay) {
  // The child has a child of its own, to show that conversion goes deeper than one level, and the
  // second entry is a plain string in place of an object.
  Json d = parse(R"({"level":"error","message":"top","spans":[],"children":[
      {"level":"help","message":"h","rendered":null,"spans":[
         {"file_name":"src/bin/s_abc.rs","line_start":3,"line_end":3,"column_start":1,"column_end":4,
          "is_primary":true,"suggested_replacement":"x","suggestion_applicability":"MachineApplicable"}],
       "children":[{"level":"note","message":"grandchild","spans":[]}]},
      "not a diagnostic"]})");
  ScriptDiagnostic got = convert_rustc_diagnostic(d, context(3));
  // The string entry still counts as a child, so positions in the list match rustc's. It comes out
  // as an empty Note, checked at the end.
  ASSERT_EQ(got.children.size(), 2u);
  const ScriptDiagnostic& help = got.children[0];
  EXPECT_EQ(help.level, Severity::Help);
  EXPECT_EQ(help.source, DiagnosticSource::Rustc);
  EXPECT_EQ(help.rendered, std::nullopt);
  ASSERT_EQ(help.spans.size(), 1u);
  EXPECT_EQ(help.spans[0].line_start, 2u);
  EXPECT_EQ(help.spans[0].file, std::nullopt);
  ASSERT_EQ(help.children.size(), 1u);
  EXPECT_EQ(help.children[0].message, "grandchild");
  EXPECT_EQ(got.children[1].level, Severity::Note);
}

// --- rendered texts -----------------------------------------------------------------------------

// Line 1 of the bin source "#![deny(unused)] #![doc = "é"] use zephrin_dump::prelude::*;", from
// script lines 2 (after two blanks) and 4: the first attribute is characters 0 to 15, the second
// 17 to 29 (its 14 bytes hold 13 characters).
DiagnosticContext context_with_attributes() {
  DiagnosticContext c = context(5);
  c.leading_attributes = {{.line = 2,
                           .column = 2,
                           .bin_column = 0,
                           .bin_char_column = 0,
                           .bytes = 16,
                           .chars = 16,
                           .text = "#![deny(unused)]"},
                          {.line = 4,
                           .column = 0,
                           .bin_column = 17,
                           .bin_char_column = 17,
                           .bytes = 14,
                           .chars = 13,
                           .text = "#![doc = \"\xC3\xA9\"]"}};
  return c;
}

TEST(ConvertRustcDiagnostic, MapsSpansInLeadingAttributesToTheirOwnLines) {
  const std::string bin = R"("file_name":"src/bin/s_abc.rs")";
  auto at = [&](const std::string& lines) { return "{" + bin + "," + lines + "}"; };
  // In the first case, column 9 is character 8 counted from 0; with the attribute's script column
  // 2 that gives 10, or 11 counted from 1. In the third, column 27 is character 26, less 17 is 9,
  // so column 10. Its end at 31 is just past the attribute's 13 characters and still maps, to 14.
  const SpanCase cases[] = {
      {"inside the first", 5, at(R"("line_start":1,"line_end":1,"column_start":9,"column_end":15)"),
       script_span(2, 11, 2, 17, false)},
      {"the whole first, its end just past it", 5,
       at(R"("line_start":1,"line_end":1,"column_start":1,"column_end":17)"), script_span(2, 3, 2, 19, false)},
      {"the second counts characters", 5, at(R"("line_start":1,"line_end":1,"column_start":27,"column_end":31)"),
       script_span(4, 10, 4, 14, false)},
      {"the prelude is the wrapper's", 5, at(R"("line_start":1,"line_end":1,"column_start":32,"column_end":35)"),
       script_span(1, 32, 1, 35, true)},
      {"other lines map as before", 5, at(R"("line_start":3,"line_end":3,"column_start":1,"column_end":2)"),
       script_span(2, 1, 2, 2, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = {{"spans", Json::array({parse(c.span_json)})}};
    ScriptDiagnostic got = convert_rustc_diagnostic(d, context_with_attributes());
    ASSERT_EQ(got.spans.size(), 1u);
    EXPECT_EQ(got.spans[0], c.want);
    // With one span in the diagnostic, its flag and the span's must agree.
    EXPECT_EQ(got.generated, c.want.generated);
  }
}

TEST(RewriteRenderedDiagnostic, ShowsALeadingAttributeAtItsOwnLine) {
  const DiagnosticContext c = context_with_attributes();
  const std::string line1 = "1 | #![deny(unused)] #![doc = \"\xC3\xA9\"] use zephrin_dump::prelude::*;\n";
  EXPECT_EQ(rewrite_rendered_diagnostic(
                "error: unknown lint\n --> src/bin/s_abc.rs:1:9\n  |\n" + line1 + "  |         ^^^^^^ here\n", c),
            "error: unknown lint\n --> script.rs:2:11\n  |\n2 |   #![deny(unused)]\n  |           ^^^^^^ here\n");
  // A label past the attribute's end stays whole, one blank after the markers.
  EXPECT_EQ(rewrite_rendered_diagnostic(
                " --> src/bin/s_abc.rs:1:18\n" + line1 + "  |                  ^^^^^^^^^^^^^^ a doc\n", c),
            " --> script.rs:4:1\n4 | #![doc = \"\xC3\xA9\"]\n  | ^^^^^^^^^^^^^ a doc\n");
  // The prelude's place stays generated code, and its line is left out.
  EXPECT_EQ(rewrite_rendered_diagnostic(" --> src/bin/s_abc.rs:1:40\n" + line1, c),
            " --> script.rs:(generated code)\n");
}

// The text is handled line by line with one piece of state: a location in the script turns
// renumbering of the gutter on, and a location in another file turns it off again. The first
// location on a line decides.
TEST(RewriteRenderedDiagnostic, RewritesLocationsAndTheGutterAfterThem) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string esc = "\x1b";
  const Case cases[] = {
      {"location and gutter", "error[E0425]: x\n --> src\\bin\\s_abc.rs:12:5\n   |\n12 |     foo();\n   |     ^^^\n",
       "error[E0425]: x\n --> script.rs:11:5\n   |\n11 |     foo();\n   |     ^^^\n"},
      {"narrower numbers are right-aligned", " --> src/bin/s_abc.rs:10:1\n10 | a\n11 | b\n12 | c\n",
       " --> script.rs:9:1\n 9 | a\n10 | b\n11 | c\n"},
      {"generated lines are left out", " --> src/bin/s_abc.rs:1:3\n1 | fn main() {\n  | ^^ here\n  |\n3 | x\n",
       " --> script.rs:(generated code)\n  |\n2 | x\n"},
      {"past the end too", " --> src/bin/s_abc.rs:100:3\n100 | }\n  0 | x\n", " --> script.rs:(generated code)\n"},
      {"a span over lines left out keeps its bars",
       " --> src/bin/s_abc.rs:11:1\n11 |   a\n   |  _^\n12 | | b\n"
       "13 | | }\n   | |_- here\n",
       " --> script.rs:10:1\n10 |   a\n   |  _^\n11 | | b\n   | |_- here\n"},
      {"line number above u32", " --> src/bin/s_abc.rs:99999999999:5\n", " --> script.rs:(generated code)\n"},
      {"absolute posix path", " --> /home/me/.zephrin/work/0f3a/src/bin/s_abc.rs:3:5\n3 | x\n",
       " --> script.rs:2:5\n2 | x\n"},
      {"absolute windows path", " --> C:\\Users\\me\\.zephrin\\work\\0f3a\\src\\bin\\s_abc.rs:3:5\n",
       " --> script.rs:2:5\n"},
      {"another file's lines pass unchanged",
       " --> src/bin/s_abc.rs:3:5\n3 | x\n  ::: /home/me/.cargo/registry/src/dep/src/lib.rs:40:5\n40 | fn dep()\n",
       " --> script.rs:2:5\n2 | x\n  ::: /home/me/.cargo/registry/src/dep/src/lib.rs:40:5\n40 | fn dep()\n"},
      {"the flag comes back with a later script location",
       " --> /dep/lib.rs:40:5\n40 | a\n ::: src/bin/s_abc.rs:4:1\n4 | b\n",
       " --> /dep/lib.rs:40:5\n40 | a\n ::: script.rs:3:1\n3 | b\n"},
      {"another script's bin is left alone", " --> src/bin/s_other.rs:3:1\n3 | x\n",
       " --> src/bin/s_other.rs:3:1\n3 | x\n"},
      {"a first location of another bin decides the line", " --> src/bin/s_other.rs:3:1 src/bin/s_abc.rs:3:1\n3 | x\n",
       " --> src/bin/s_other.rs:3:1 script.rs:2:1\n3 | x\n"},
      {"locations are rewritten outside location lines too", "note: see src/bin/s_abc.rs:3:2\n3 | kept\n",
       "note: see script.rs:2:2\n3 | kept\n"},
      {"without a location line nothing is renumbered", "3 | x\n", "3 | x\n"},
      {"last piece without a line feed", " --> src/bin/s_abc.rs:3:5\n3 | x", " --> script.rs:2:5\n2 | x"},
      {"carriage returns stay", " --> src/bin/s_abc.rs:3:5\r\n3 | x\r\n", " --> script.rs:2:5\r\n2 | x\r\n"},
      {"suggestion diff lines", " --> src/bin/s_abc.rs:3:5\n3 - let n = 5u32;\n3 + let n = 5u64;\n",
       " --> script.rs:2:5\n2 - let n = 5u32;\n2 + let n = 5u64;\n"},
      {"colour codes stay in place",
       esc + "[1m" + esc + "[94m--> " + esc + "[0m" + "src/bin/s_abc.rs:12:5\n" + esc + "[1m" + esc + "[94m12" + esc +
           "[0m " + esc + "[1m" + esc + "[94m|" + esc + "[0m x\n",
       esc + "[1m" + esc + "[94m--> " + esc + "[0m" + "script.rs:11:5\n" + esc + "[1m" + esc + "[94m11" + esc + "[0m " +
           esc + "[1m" + esc + "[94m|" + esc + "[0m x\n"},
      {"colour codes in front of an absolute path", "--> " + esc + "[0m/w/0f3a/src/bin/s_abc.rs:3:5" + esc + "[0m\n",
       "--> " + esc + "[0mscript.rs:2:5" + esc + "[0m\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite_rendered_diagnostic(c.in, context(11)), c.out);
  }
}

// --- texts the wrapper put inside script lines ------------------------------------------------

// A module path attribute of 20 characters (22 bytes, its "日" two screen columns wide) in front of
// `mod m;` on script line 2 ("mod m; // c"), and on script line 3 ("let a = 1;mod m;") the
// inline closing and then such an attribute, both where `mod` starts.
constexpr std::string_view kAttribute = "#[path = \"/d/\xE6\x97\xA5.rs\"] ";
DiagnosticContext context_with_inserted_texts() {
  DiagnosticContext c = context(5);
  c.inserted_texts = {
      {.line = 2, .column = 0, .char_column = 0, .text = std::string(kAttribute), .covered_chars = 6},
      {.line = 3, .column = 10, .char_column = 10, .text = " ;Ok(()) }"},
      {.line = 3, .column = 10, .char_column = 10, .text = std::string(kAttribute), .covered_chars = 6}};
  return c;
}

// Columns after an inserted text are reduced by its characters, and by the sum of them when
// several stand before the column. Start and end are mapped apart from each other, each by the
// texts on its own line.
TEST(ConvertRustcDiagnostic, TakesInsertedTextsOffColumns) {
  const std::string bin = R"("file_name":"src/bin/s_abc.rs")";
  auto at = [&](const std::string& lines) { return "{" + bin + "," + lines + "}"; };
  const SpanCase cases[] = {
      {"the item after an attribute", 5, at(R"("line_start":3,"line_end":3,"column_start":21,"column_end":27)"),
       script_span(2, 1, 2, 7, false)},
      {"inside the attribute goes to the item", 5, at(R"("line_start":3,"line_end":3,"column_start":3,"column_end":9)"),
       script_span(2, 1, 2, 7, false)},
      {"the attribute and the item", 5, at(R"("line_start":3,"line_end":3,"column_start":1,"column_end":27)"),
       script_span(2, 1, 2, 7, false)},
      {"later on the line", 5, at(R"("line_start":3,"line_end":3,"column_start":28,"column_end":32)"),
       script_span(2, 8, 2, 12, false)},
      {"ending where the closing goes", 5, at(R"("line_start":4,"line_end":4,"column_start":1,"column_end":11)"),
       script_span(3, 1, 3, 11, false)},
      {"inside the closing goes to its place, generated", 5,
       at(R"("line_start":4,"line_end":4,"column_start":13,"column_end":15)"), script_span(3, 11, 3, 11, true)},
      {"ending inside the closing is generated", 5,
       at(R"("line_start":4,"line_end":4,"column_start":1,"column_end":13)"), script_span(3, 1, 3, 11, true)},
      {"after both texts", 5, at(R"("line_start":4,"line_end":4,"column_start":41,"column_end":47)"),
       script_span(3, 11, 3, 17, false)},
      {"over lines, each end on its own", 5, at(R"("line_start":3,"line_end":4,"column_start":21,"column_end":47)"),
       script_span(2, 1, 3, 17, false)},
      {"other lines keep rustc's columns", 5, at(R"("line_start":5,"line_end":5,"column_start":30,"column_end":31)"),
       script_span(4, 30, 4, 31, false)},
  };
  // Unlike the clamped lines above, the lines here are all inside the script, so a generated flag
  // comes from the inserted text alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = {{"spans", Json::array({parse(c.span_json)})}};
    ScriptDiagnostic got = convert_rustc_diagnostic(d, context_with_inserted_texts());
    ASSERT_EQ(got.spans.size(), 1u);
    EXPECT_EQ(got.spans[0], c.want);
  }
}

// The source line shows the script's own text, and the markers under it stay under what they mark.
TEST(RewriteRenderedDiagnostic, ShowsTheScriptsLineWithoutInsertedTexts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string esc = "\x1b";
  const std::string a(kAttribute);
  // The gutter bar as rustc colours it, bold and blue with a reset after it.
  const std::string bar = esc + "[1m" + esc + "[94m|" + esc + "[0m";
  // In the plain case the 22 blanks are one after the bar and 21 for the attribute, which leaves
  // one. With two texts, 42 is 1 + 10 + 10 + 21, and 11 remain for the blank and `let a = 1;`.
  // Markers lying over an attribute are cut: 27 carets less 21 leave the 6 under `mod m;`.
  const Case cases[] = {
      {"plain",
       " --> src/bin/s_abc.rs:3:21\n  |\n3 | " + a + "mod m; // c\n  |" + std::string(22, ' ') + "^^^^^^ here\n",
       " --> script.rs:2:1\n  |\n2 | mod m; // c\n  | ^^^^^^ here\n"},
      {"coloured",
       " --> src/bin/s_abc.rs:3:21\n  " + bar + "\n" + esc + "[1m" + esc + "[94m3" + esc + "[0m " + bar + " " + a +
           "mod m; // c\n  " + bar + std::string(22, ' ') + esc + "[1m" + esc + "[91m^^^^^^" + esc + "[0m\n",
       " --> script.rs:2:1\n  " + bar + "\n" + esc + "[1m" + esc + "[94m2" + esc + "[0m " + bar + " mod m; // c\n  " +
           bar + " " + esc + "[1m" + esc + "[91m^^^^^^" + esc + "[0m\n"},
      {"markers over the attribute go with it",
       " --> src/bin/s_abc.rs:3:1\n3 | " + a + "mod m; // c\n  | " + std::string(27, '^') + "\n  |\n",
       " --> script.rs:2:1\n2 | mod m; // c\n  | ^^^^^^\n  |\n"},
      {"two texts on a line",
       " --> src/bin/s_abc.rs:4:41\n4 | let a = 1; ;Ok(()) }" + a + "mod m;\n  |" + std::string(42, ' ') + "^^^^^^\n",
       " --> script.rs:3:11\n3 | let a = 1;mod m;\n  |" + std::string(11, ' ') + "^^^^^^\n"},
      {"a line rustc cut short keeps its markers", " --> src/bin/s_abc.rs:3:21\n3 | ...] mod m; // c\n  |     ^^^^^^\n",
       " --> script.rs:2:1\n2 | ...] mod m; // c\n  |     ^^^^^^\n"},
      {"a text that a long line cuts short",
       " --> src/bin/s_abc.rs:4:1\n4 | let a = 1; ;Ok(()) }#[path = \"/d...\n  | ^^^\n",
       " --> script.rs:3:1\n3 | let a = 1;...\n  | ^^^\n"},
      {"other lines pass", " --> src/bin/s_abc.rs:5:1\n5 | " + a + "\n  | ^\n",
       " --> script.rs:4:1\n4 | " + a + "\n  | ^\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite_rendered_diagnostic(c.in, context_with_inserted_texts()), c.out);
  }
}

// rustc reads the file a path attribute names and says only that it could not: the script's reader
// learns which module lacks its file and where it can go.
TEST(ConvertRustcDiagnostic, AModuleFileThatIsNotThereIsE0583) {
  DiagnosticContext c = context(5);
  // This attribute is 20 characters of plain ASCII, so here characters and screen columns agree
  // and the item starts at bin column 21.
  c.inserted_texts = {{.line = 2, .column = 0, .char_column = 0, .text = "#[path = \"/d/m.rs\"] ", .covered_chars = 6}};
  // `line` is the script line of the `mod` item, matched after mapping. `named_file` is the path
  // in the attribute; the other two are the places offered in the help text, and the first of them
  // is the same path here.
  c.module_files = {{.line = 2,
                     .module = "m",
                     .module_file = "/d/m.rs",
                     .folder_module_file = "/d/m/mod.rs",
                     .named_file = "/d/m.rs"}};
  // Builds rustc's own form of the error: no code, no children, and one primary span over `mod m;`
  // at bin columns 21 to 27.
  const auto diagnostic = [](std::string message, std::uint32_t line, std::string rendered) {
    return Json{{"message", message},
                {"code", nullptr},
                {"level", "error"},
                {"spans", Json::array({{{"file_name", "src/bin/s_abc.rs"},
                                        {"line_start", line},
                                        {"line_end", line},
                                        {"column_start", 21},
                                        {"column_end", 27},
                                        {"is_primary", true}}})},
                {"children", Json::array()},
                {"rendered", rendered}};
  };
  const std::string missing = "couldn't read `/d/m.rs`: No such file or directory (os error 2)";
  // The 21 blanks are one after the bar and 20 for the attribute, so a single one is left once the
  // attribute is taken out.
  const std::string snippet =
      " --> src/bin/s_abc.rs:3:21\n  |\n3 | #[path = \"/d/m.rs\"] mod m;\n  |" + std::string(21, ' ') + "^^^^^^\n\n";
  const std::string help = "to create the module `m`, create file \"/d/m.rs\" or \"/d/m/mod.rs\"";

  ScriptDiagnostic got = convert_rustc_diagnostic(diagnostic(missing, 3, "error: " + missing + "\n" + snippet), c);
  EXPECT_EQ(got.code, "E0583");
  EXPECT_EQ(got.message, "file not found for module `m`");
  EXPECT_EQ(got.spans, (std::vector<DiagnosticSpan>{[] {
              DiagnosticSpan s = script_span(2, 1, 2, 7, false);
              // The replacement keeps rustc's span with its primary flag and just maps it, so the
              // error still points at the item.
              s.primary = true;
              return s;
            }()}));
  // rustc sent no children; this one is added, and its text is repeated in the rendered form so
  // that both tell the same.
  ASSERT_EQ(got.children.size(), 1u);
  EXPECT_EQ(got.children[0].level, Severity::Help);
  EXPECT_EQ(got.children[0].message, help);
  // The new help goes after the snippet and before the empty line that ends the text, with a bare
  // bar between to set it off.
  EXPECT_EQ(got.rendered,
            "error[E0583]: file not found for module `m`\n --> script.rs:2:1\n  |\n2 | mod m;\n  | ^^^^^^\n"
            "  |\n  = help: " +
                help + "\n\n");

  // In colour, as rustc writes its own E0583.
  const std::string esc = "\x1b";
  const std::string bar = "  " + esc + "[1m" + esc + "[94m|" + esc + "[0m";
  got = convert_rustc_diagnostic(
      diagnostic(missing, 3,
                 esc + "[1m" + esc + "[91merror" + esc + "[0m" + esc + "[1m: " + missing + esc + "[0m\n" +
                     " --> src/bin/s_abc.rs:3:21\n" + bar + "\n3 | #[path = \"/d/m.rs\"] mod m;\n\n"),
      c);
  // The code goes in before the reset that ends the red, so `error[E0583]` is coloured as one
  // piece. The added help line takes bold and blue for its `=` and bold for its word, and its bar
  // copies the style of the snippet's.
  EXPECT_EQ(got.rendered, esc + "[1m" + esc + "[91merror[E0583]" + esc + "[0m" + esc +
                              "[1m: file not found for module `m`" + esc + "[0m\n" + " --> script.rs:2:1\n" + bar +
                              "\n2 | mod m;\n" + bar + "\n  " + esc + "[1m" + esc + "[94m= " + esc + "[0m" + esc +
                              "[1mhelp" + esc + "[0m: " + help + "\n\n");

  // Other errors stay rustc's.
  for (const auto& [name, message, line] :
       {std::tuple{"another cause", std::string("couldn't read `/d/m.rs`: Permission denied (os error 13)"), 3u},
        std::tuple{"another file", std::string("couldn't read `/d/n.rs`: No such file or directory (os error 2)"), 3u},
        std::tuple{"another line", missing, 4u}}) {
    SCOPED_TRACE(name);
    got = convert_rustc_diagnostic(diagnostic(message, line, "error: " + message + "\n"), c);
    EXPECT_EQ(got.code, std::nullopt);
    EXPECT_EQ(got.message, message);
    EXPECT_TRUE(got.children.empty());
    // There is no location line in this text, so the mapping has nothing to change and the whole
    // text must come back as it was.
    EXPECT_EQ(got.rendered, "error: " + message + "\n");
  }
}

// --- suggestions --------------------------------------------------------------------------------

DiagnosticSpan suggestion(std::string replacement, std::string applicability = "MachineApplicable") {
  DiagnosticSpan s = script_span(2, 1, 2, 3, false);
  s.replacement = std::move(replacement);
  s.applicability = std::move(applicability);
  return s;
}

// Spans of the direct children come first, in order, and the diagnostic's own spans last. A
// child's own children are not visited, which is why `grandchild` is missing from the result.
TEST(MachineApplicable, VisitsChildrenFirstAndKeepsOnlyWhatAppliesAsItStands) {
  ScriptDiagnostic d;
  DiagnosticSpan generated = suggestion("gen");
  generated.generated = true;
  DiagnosticSpan other_file = suggestion("file");
  other_file.file = "src/lib.rs";
  DiagnosticSpan no_text = suggestion("none");
  no_text.replacement.reset();
  ScriptDiagnostic grandchild;
  grandchild.spans = {suggestion("grandchild")};
  ScriptDiagnostic first, second;
  first.spans = {suggestion("A"), generated, other_file};
  first.children = {grandchild};
  // The applicability is compared with its case, so `machineapplicable` is passed over just like
  // `MaybeIncorrect`.
  second.spans = {suggestion("maybe", "MaybeIncorrect"), no_text, suggestion("B"),
                  suggestion("lower", "machineapplicable")};
  // The empty replacement must come through, as it stands for a deletion.
  d.spans = {suggestion("C"), suggestion("")};
  // A child without spans stands between two that have some, so the walk has to step over it and
  // not end there.
  d.children = {first, ScriptDiagnostic{}, second};

  std::vector<std::string> got;
  for (auto [span, text] : machine_applicable(d)) {
    // The text is a reference into the diagnostic and not a copy, so the diagnostic has to outlive
    // the loop.
    EXPECT_EQ(&text, &*span.replacement);
    got.push_back(text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "C", ""}));

  // With nothing to visit, the first position is already the end.
  EXPECT_TRUE(machine_applicable(ScriptDiagnostic{}).begin() == std::default_sentinel);
  static_assert(std::ranges::input_range<MachineApplicable>);
  // Counting goes through a standard algorithm, and the 4 are the same A, B, C and empty text as
  // above.
  EXPECT_EQ(std::ranges::distance(machine_applicable(d)), 4);
}

// --- cargo's message stream ---------------------------------------------------------------------

std::string message_line(const std::string& target, const std::string& diagnostic) {
  return R"({"reason":"compiler-message","package_id":"p","target":{"kind":["bin"],"name":")" + target +
         R"("},"message":)" + diagnostic + "}";
}

std::string span_at(std::uint32_t line) {
  return R"({"file_name":"src/bin/s_abc.rs","line_start":)" + std::to_string(line) + R"(,"line_end":)" +
         std::to_string(line) + R"(,"column_start":1,"column_end":2,"is_primary":true})";
}

// The texts are not escaped, which lets a test place a raw invalid byte in the message; a quote or
// backslash would change the JSON. `spans` may be empty or hold several objects joined by commas.
std::string diagnostic_json(const std::string& level, const std::string& message, const std::string& spans) {
  return R"({"level":")" + level + R"(","message":")" + message + R"(","code":null,"spans":[)" + spans +
         R"(],"children":[],"rendered":null})";
}

// Nothing may be recorded for these lines, not even in the count of dropped diagnostics, which is
// kept for generated code.
TEST(HandleCargoMessage, SkipsWhatItCannotUse) {
  // Usable on its own, so when it is skipped with ` x` behind it, the trailing text is the reason.
  const std::string own_warning = message_line("s_abc", diagnostic_json("warning", "w", span_at(2)));
  // Some of these are not JSON at all, some have a member missing or of the wrong type, and some
  // are sound but belong to another target or carry no executable. The rest are rustc's closing
  // remarks, which have no span and repeat what earlier messages said.
  const std::string skipped[] = {
      "   Compiling demo v0.1.0 (/tmp/x)",
      R"({"reason":"compiler-message","target":{"name":"s_abc"})",
      own_warning + " x",
      R"({"target":{"name":"s_abc"},"message":{"message":"m"}})",
      R"({"reason":5,"target":{"name":"s_abc"},"message":{"message":"m"}})",
      R"({"reason":"build-script-executed","package_id":"p"})",
      message_line("s_other", diagnostic_json("error", "e", span_at(2))),
      message_line("demo", diagnostic_json("error", "e", span_at(2))),
      R"({"reason":"compiler-message","target":{},"message":{"message":"m"}})",
      R"({"reason":"compiler-message","target":"s_abc","message":{"message":"m"}})",
      R"({"reason":"compiler-artifact","target":{"name":"s_abc"},"executable":null})",
      R"({"reason":"compiler-artifact","target":{"name":"s_abc"}})",
      R"({"reason":"compiler-artifact","target":{"name":"demo"},"executable":"/t/debug/demo"})",
      message_line("s_abc", diagnostic_json("error", "aborting due to 2 previous errors", "")),
      message_line("s_abc", diagnostic_json("failure-note", "Some errors have detailed explanations: E0308.", "")),
      message_line("s_abc", diagnostic_json("failure-note", "For more information about this error, try x", "")),
      // Invalid UTF-8 inside a string is not JSON.
      message_line("s_abc", diagnostic_json("error", "bad \xff byte", span_at(2))),
      "",
  };
  for (const auto& line : skipped) {
    // A new object for each line, so that a line which did leave something cannot hide behind
    // another.
    CargoMessages messages;
    handle_cargo_message(messages, line, context(3));
    EXPECT_TRUE(messages.diagnostics.empty()) << line;
    EXPECT_EQ(messages.executable, std::nullopt) << line;
    EXPECT_EQ(messages.build_success, std::nullopt) << line;
    EXPECT_EQ(messages.dropped_generated, 0u) << line;
  }
}

TEST(HandleCargoMessage, KeepsTheScriptsDiagnosticsAndVerdict) {
  // Empties the shared capture, so that the events compared at the end come from this test alone.
  test::LogCapture::instance().take();
  const std::string lines[] = {
      message_line("s_abc", diagnostic_json("warning", "w", span_at(2))) + " \t\r\n",
      message_line("s_abc", diagnostic_json("error", "aborting due to a thing", span_at(3))),
      message_line("s_abc", diagnostic_json("warning", "unused", span_at(1))),
      message_line("s_abc", diagnostic_json("note", "past", span_at(9))),
      message_line("s_abc", diagnostic_json("error", "wrapper", span_at(1))),
      message_line("s_abc", diagnostic_json("warning", "mixed", span_at(2) + "," + span_at(1))),
      R"({"reason":"compiler-message","target":{"name":"s_abc"}})",
      R"({"reason":"compiler-artifact","target":{"name":"s_abc"},"executable":"/t/debug/first"})",
      R"({"reason":"compiler-artifact","target":{"name":"s_abc"},"executable":"/t/debug/s_abc"})",
      R"({"reason":"compiler-artifact","target":{"name":"s_abc"},"executable":null})",
      R"({"reason":"build-finished","success":true})",
  };
  CargoMessages messages;
  // One object collects from the whole stream, as the results below depend on what came before and
  // after.
  for (const auto& line : lines) handle_cargo_message(messages, line, context(3));

  std::vector<std::string> kept;
  for (const auto& d : messages.diagnostics) kept.push_back(d.message);
  // `aborting due to a thing` has a span and gives no count of errors, so it is not taken for
  // rustc's closing remark. The last entry is the message without a body, kept as an empty
  // diagnostic.
  EXPECT_EQ(kept, (std::vector<std::string>{"w", "aborting due to a thing", "(generated code) wrapper", "mixed", ""}));
  EXPECT_EQ(messages.diagnostics[2].level, Severity::Error);
  EXPECT_TRUE(messages.diagnostics[2].generated);
  EXPECT_FALSE(messages.diagnostics[3].generated);
  EXPECT_TRUE(messages.diagnostics[3].spans[1].generated);
  EXPECT_EQ(messages.diagnostics[4].level, Severity::Note);  // a message without "message" reads as empty
  // Counts `unused` and `past`; the generated error was kept and is not among them.
  EXPECT_EQ(messages.dropped_generated, 2u);
  // The later path replaced `/t/debug/first`, and the null that followed did not clear it.
  EXPECT_EQ(messages.executable, "/t/debug/s_abc");
  EXPECT_EQ(messages.build_success, true);

  std::vector<std::pair<log::Level, std::string>> events;
  for (const auto& e : test::LogCapture::instance().take()) {
    // The target is the name log filters go by, so it is checked for each event.
    EXPECT_EQ(e.target, "zephrin_core::diagnostics");
    events.emplace_back(e.level, e.message);
  }
  // Dropped diagnostics are logged at debug level, while a kept error that lies entirely in
  // generated code is a warning, since it points at the wrapper and not at the script.
  EXPECT_EQ(events,
            (std::vector<std::pair<log::Level, std::string>>{
                {log::Level::Debug, "dropped generated-code Warning: (generated code) unused"},
                {log::Level::Debug, "dropped generated-code Note: (generated code) past"},
                {log::Level::Warn, "wrapper bug? diagnostic entirely in generated code: (generated code) wrapper"},
            }));

  handle_cargo_message(messages, R"({"reason":"build-finished","success":false})", context(3));
  EXPECT_EQ(messages.build_success, false);
  // A value that is not a boolean clears the earlier verdict, so false does not stay behind as if
  // it had been confirmed.
  handle_cargo_message(messages, R"({"reason":"build-finished","success":"yes"})", context(3));
  EXPECT_EQ(messages.build_success, std::nullopt);
}

TEST(HandleCargoMessage, BoundsNestingBeforeParsing) {
  // The object is one level and the arrays are `depth - 1`, so the line nests exactly `depth`
  // deep. The verdict stands before the nested member, so a missing verdict shows that the whole
  // line was refused.
  auto nested = [](std::size_t depth) {  // the outer object counts as one level
    return R"({"reason":"build-finished","success":true,"x":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  CargoMessages at_limit;
  // The limit itself is still accepted, and one level more is not.
  handle_cargo_message(at_limit, nested(kMaxCargoMessageDepth), context(3));
  EXPECT_EQ(at_limit.build_success, true);

  CargoMessages over;
  handle_cargo_message(over, nested(kMaxCargoMessageDepth + 1), context(3));
  EXPECT_EQ(over.build_success, std::nullopt);

  // Brackets inside strings, escaped quotes included, are text.
  CargoMessages in_string;
  // The string opens with an escaped quote. A count that took it for the end of the string would
  // see the 100,001 brackets after it as nesting and refuse the line.
  handle_cargo_message(in_string,
                       R"({"reason":"build-finished","success":true,"x":"\"[)" + std::string(100000, '[') + R"("})",
                       context(3));
  EXPECT_EQ(in_string.build_success, true);

  CargoMessages deep;
  // A mebibyte of opening brackets with nothing to close them, once as arrays and once as objects.
  // Both lines must be turned away without using up the stack.
  handle_cargo_message(deep, std::string(1 << 20, '['), context(3));
  handle_cargo_message(deep, std::string(1 << 20, '{'), context(3));
  EXPECT_EQ(deep.build_success, std::nullopt);
  EXPECT_TRUE(deep.diagnostics.empty());
}

TEST(HandleCargoMessage, TakesTenMegabyteLines) {
  // 10 << 20 is 10,485,760 characters, so the lines below are a little longer than that.
  const std::string big(10 << 20, 'r');
  CargoMessages messages;
  handle_cargo_message(messages,
                       message_line("s_abc", R"({"level":"error","message":"m","spans":[],"rendered":")" + big +
                                                 R"(\n --> src/bin/s_abc.rs:3:1\n3 | x\n"})"),
                       context(3));
  ASSERT_EQ(messages.diagnostics.size(), 1u);
  EXPECT_EQ(messages.diagnostics[0].rendered, big + "\n --> script.rs:2:1\n2 | x\n");

  CargoMessages garbage;
  // The first line is not valid UTF-8 from its first byte, and the second is a string that does
  // not end. Both are long, so they are refused at full size and not just as short samples.
  handle_cargo_message(garbage, std::string(10 << 20, '\xff'), context(3));
  handle_cargo_message(garbage, "{\"reason\":\"" + big, context(3));
  EXPECT_TRUE(garbage.diagnostics.empty());
}

// --- patterns -----------------------------------------------------------------------------------

TEST(Patterns, CompileAndFindPackageNames) {
  // RE2 does not throw on a bad pattern but keeps the error in the object, so without this check a
  // typing mistake would show up as a pattern that does not match.
  for (const re2::RE2* re :
       {&location_pattern(), &gutter_pattern(), &package_pattern(), &panic_location_pattern(), &panic_pattern()})
    EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  // Two calls give the same object, so the pattern is compiled once and shared.
  EXPECT_EQ(&location_pattern(), &location_pattern());

  // In the second text the name after `package` is captured and not the first one in backquotes,
  // `serde`. What stands between the backquotes is taken whole, with version and path.
  const std::pair<const char*, const char*> cases[] = {
      {"error: no matching package named `foo` found", "foo"},
      {"error: failed to get `serde` as a dependency of package `demo v0.1.0 (/w)`", "demo v0.1.0 (/w)"},
      {"the crate `bar` is missing", "bar"},
  };
  for (const auto& [text, name] : cases) {
    std::string got;
    // PartialMatch looks for the pattern at any place in the text and writes its first group to
    // `got`.
    EXPECT_TRUE(re2::RE2::PartialMatch(text, package_pattern(), &got)) << text;
    EXPECT_EQ(got, name);
  }
  // The word `package` without a name in backquotes is not enough for a match.
  EXPECT_FALSE(re2::RE2::PartialMatch("no package here", package_pattern()));
}

}  // namespace
}  // namespace zephrin::core
