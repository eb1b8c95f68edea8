// The request readers of the sixteen tools: the reading rules they share, each family's fields
// with every error text, and outside input that must not bring them down.
#include <gtest/gtest.h>

#include "tests/agent/crates_table.h"

#include <cmath>
#include <limits>

#include "agent/crates_arg/requested_crates.h"
#include "agent/types/log_requests.h"
#include "agent/types/record_reader.h"
#include "agent/types/record_writer.h"
#include "agent/types/run_results.h"
#include "agent/types/script_requests.h"
#include "agent/types/service_requests.h"
#include "core/json/json_build.h"
#include "core/text/utf8.h"

namespace zephrin::agent {
namespace {

// The arguments as the MCP layer hands them over: text read by its parser, null for a call without any.
Json arguments(std::string_view text) { return text.empty() ? Json(nullptr) : core::json::build_json(text); }

// "read" or the error as the agent sees it.
template <class R>
std::string outcome(std::string_view tool, std::string_view text) {
  // Reading and display are joined in one string, so a table can list successes and refusals side
  // by side.
  auto read = R::from_args(tool, arguments(text));
  return read ? "read" : read.error().display();
}

template <class R>
R read(std::string_view text) {
  // The tool name matters only for error texts, so a fixed one does for records that are expected
  // to read.
  auto record = R::from_args("tool", arguments(text));
  EXPECT_TRUE(record.has_value()) << text << ": " << record.error().display();
  // After a failed read the caller gets a default record, and its comparison still runs instead of
  // touching a missing value.
  return record.value_or(R{});
}

struct ArgsCase {
  const char* args;
  std::string expected;  // "read" or the display text
};

using Outcome = std::string (*)(std::string_view, std::string_view);

// The record type is hidden behind a plain function pointer, outcome<R>, so this one loop serves
// the tables of all the tools.
void expect_outcomes(Outcome reader, std::string_view tool, std::initializer_list<ArgsCase> cases) {
  for (const ArgsCase& c : cases) EXPECT_EQ(reader(tool, c.args), c.expected) << tool << " " << c.args;
}

using test::crates_table;

// Values are judged in the order in which they appear, and a missing field is reported only after
// the last key, so a wrong "release" hides an absent "code". Keys must match exactly, unknown ones
// are skipped whatever they hold, and a float is refused for an integer field even when it is
// whole, as 1000.0 is.
TEST(ScriptToolReaders, RefuseWithTheReadersTexts) {
  expect_outcomes(
      outcome<RunScriptRequest>, "run_script",
      {
          {"", "invalid arguments for run_script: missing field `code`"},
          {"{}", "invalid arguments for run_script: missing field `code`"},
          {R"({"Code": "x"})", "invalid arguments for run_script: missing field `code`"},
          {R"({"code ": "x"})", "invalid arguments for run_script: missing field `code`"},
          {R"({"code": "x", "other": {"a": [null, {}]}, "more": null, "n": 1.5e300})", "read"},
          {R"({"code": 5})", "invalid arguments for run_script: invalid type: integer `5`, expected a string"},
          {R"({"code": null})", "invalid arguments for run_script: invalid type: null, expected a string"},
          {R"({"code": "x", "release": null})",
           "invalid arguments for run_script: invalid type: null, expected a boolean"},
          {R"({"code": "x", "release": 1})",
           "invalid arguments for run_script: invalid type: integer `1`, expected a boolean"},
          {R"({"release": "yes"})",
           "invalid arguments for run_script: invalid type: string \"yes\", expected a boolean"},
          {R"({"code": "x", "args": null})",
           "invalid arguments for run_script: invalid type: null, expected a sequence"},
          {R"({"code": "x", "args": "a b"})",
           "invalid arguments for run_script: invalid type: string \"a b\", expected a sequence"},
          {R"({"code": "x", "args": ["a", 1]})",
           "invalid arguments for run_script: invalid type: integer `1`, expected a string"},
          {R"({"code": "x", "stdin": ["a"]})",
           "invalid arguments for run_script: invalid type: sequence, expected a string"},
          {R"({"code": "x", "timeout_s": "5"})",
           "invalid arguments for run_script: invalid type: string \"5\", expected f64"},
          {R"({"code": "x", "timeout_s": {}})", "invalid arguments for run_script: invalid type: map, expected f64"},
          {R"({"code": "x", "max_output_chars": -1})",
           "invalid arguments for run_script: invalid value: integer `-1`, expected usize"},
          {R"({"code": "x", "max_output_chars": 1000.0})",
           "invalid arguments for run_script: invalid type: floating point `1000.0`, expected usize"},
          {R"({"code": "x", "max_output_chars": 1e3})",
           "invalid arguments for run_script: invalid type: floating point `1000.0`, expected usize"},
          {R"({"code": "x", "max_output_chars": 2.5})",
           "invalid arguments for run_script: invalid type: floating point `2.5`, expected usize"},
          {R"({"code": "x", "max_output_chars": -9223372036854775808})",
           "invalid arguments for run_script: invalid value: integer `-9223372036854775808`, expected usize"},
          {R"({"code": "x", "crates": [1]})",
           "invalid arguments for run_script: data did not match any variant of untagged enum CratesArg"},
          // the first bad value wins, over a later one and over the missing code
          {R"({"stdin": 3, "release": "x"})",
           "invalid arguments for run_script: invalid type: integer `3`, expected a string"},
          {R"({"release": "x", "stdin": 3})",
           "invalid arguments for run_script: invalid type: string \"x\", expected a boolean"},
      });
  expect_outcomes(outcome<CheckScriptRequest>, "check_script",
                  {
                      {R"({"code": "x", "clippy": true})", "read"},
                      {R"({"code": "x", "clippy": "true"})",
                       "invalid arguments for check_script: invalid type: string \"true\", expected a boolean"},
                      {R"({"clippy": false})", "invalid arguments for check_script: missing field `code`"},
                  });
  // This record takes nothing but the code, so "crates" and "release" are unknown keys here and
  // their wrong types do not matter.
  expect_outcomes(outcome<FormatScriptRequest>, "format_script",
                  {
                      {R"({"code": "x", "crates": 5, "release": "no"})", "read"},
                      {"{}", "invalid arguments for format_script: missing field `code`"},
                  });
  // With both required fields absent the error names only "code"; "output_folder" is named once
  // the code is there.
  expect_outcomes(outcome<ExportProjectRequest>, "export_project",
                  {
                      {R"({"code": "x"})", "invalid arguments for export_project: missing field `output_folder`"},
                      {R"({"output_folder": "/tmp/x"})", "invalid arguments for export_project: missing field `code`"},
                      {"{}", "invalid arguments for export_project: missing field `code`"},
                      {R"({"code": "x", "output_folder": "/o", "name": 1})",
                       "invalid arguments for export_project: invalid type: integer `1`, expected a string"},
                  });
  // An empty code satisfies the required field, since the reader asks for presence and type and
  // not for content.
  expect_outcomes(outcome<BuildAppRequest>, "build_app",
                  {
                      {R"({"code": "x", "output_exe": "/o/p", "crates": 3})",
                       "invalid arguments for build_app: data did not match any variant of untagged enum CratesArg"},
                      {R"({"code": "x", "output_exe": false})",
                       "invalid arguments for build_app: invalid type: boolean `false`, expected a string"},
                      {R"({"output_exe": "/o/p", "code": ""})", "read"},
                  });
}

TEST(ScriptToolReaders, FillTheRecordsAndTheirDefaults) {
  RunScriptRequest all;
  all.code = "let x = 1;";
  all.crates = crates_table(R"({"rand": "0.8"})");
  all.release = true;
  all.args = {"a", "", "c d"};
  // An empty input text is a value of its own and must not turn into an absent one.
  all.stdin_text = "";
  all.timeout_s = 5.0;
  // The largest 64-bit value has to arrive exactly; a detour through a double would round it to
  // 2^64.
  all.max_output_chars = std::numeric_limits<std::uint64_t>::max();
  // The keys stand in another order than the assignments above, which must not matter, and the
  // integer 5 is accepted for the floating-point time limit.
  EXPECT_EQ(read<RunScriptRequest>(R"({"max_output_chars": 18446744073709551615, "timeout_s": 5, "stdin": "",
      "args": ["a", "", "c d"], "release": true, "crates": {"rand": "0.8"}, "code": "let x = 1;"})"),
            all);

  RunScriptRequest only_code;
  only_code.code = " \n\t";  // blank code reads; the tool refuses it afterwards
  // Null equals absence for these four optional fields, so the record matches one in which only
  // the code was set. "release" and "args" differ: the refusal table above rejects null for both.
  EXPECT_EQ(read<RunScriptRequest>(R"({"code": " \n\t", "stdin": null, "timeout_s": null, "max_output_chars": null,
      "crates": null})"),
            only_code);

  EXPECT_EQ(read<RunScriptRequest>(R"({"code": "", "timeout_s": 2.5})").timeout_s, 2.5);
  // A negative time limit is read as it stands, because the reader checks the type and not the
  // range a tool accepts.
  EXPECT_EQ(read<RunScriptRequest>(R"({"code": "", "timeout_s": -3})").timeout_s, -3.0);
  // Zero stays a value and is not taken for a missing limit.
  EXPECT_EQ(read<RunScriptRequest>(R"({"code": "", "max_output_chars": 0})").max_output_chars, 0u);
  // A string in "crates" is kept as text and not parsed here, whereas an object is kept as a
  // table.
  EXPECT_EQ(read<RunScriptRequest>(R"({"code": "", "crates": "rand = \"0.8\""})").crates,
            CratesArg::of_text("rand = \"0.8\""));

  EXPECT_EQ(read<CheckScriptRequest>(R"({"code": "c", "clippy": true})"),
            (CheckScriptRequest{"c", std::nullopt, true}));
  // The spaces around the folder survive, so trimming, if wanted, is left to the code that uses
  // the record. The null name reads as absent.
  EXPECT_EQ(read<ExportProjectRequest>(R"({"code": "c", "output_folder": " /o ", "name": null})"),
            (ExportProjectRequest{"c", " /o ", std::nullopt, std::nullopt}));
  // An empty object is still a crates argument: it comes back as an empty table, not as nullopt.
  EXPECT_EQ(read<BuildAppRequest>(R"({"code": "c", "output_exe": "/o/p", "name": "tool", "crates": {}})"),
            (BuildAppRequest{"c", "/o/p", "tool", crates_table("{}")}));
}

TEST(CodeIntelReaders, RefuseWithTheReadersTexts) {
  // Both records share the code, the position and the crates, so one table checks the two with
  // only the tool name changed in the texts.
  for (auto [tool, reader] : {std::pair<std::string_view, Outcome>{"hover", outcome<HoverRequest>},
                              std::pair<std::string_view, Outcome>{"complete", outcome<CompleteRequest>}}) {
    const std::string prefix = "invalid arguments for " + std::string(tool) + ": ";
    // Line and column are 32-bit and required. 4294967295 is the last value that fits; one more is
    // an invalid value, as is -1, while 3.0 or "1" is an invalid type. Null is refused as well,
    // since neither field is optional.
    expect_outcomes(
        reader, tool,
        {
            {R"({"code": "x", "line": 1})", prefix + "missing field `column`"},
            {"{}", prefix + "missing field `code`"},
            {R"({"column": 1, "line": 1})", prefix + "missing field `code`"},
            {R"({"code": "", "line": 4294967295, "column": 0})", "read"},
            {R"({"code": "x", "line": 4294967296, "column": 1})",
             prefix + "invalid value: integer `4294967296`, expected u32"},
            {R"({"code": "x", "line": 3.0, "column": 1})", prefix + "invalid type: floating point `3.0`, expected u32"},
            {R"({"code": "x", "line": 1, "column": -1})", prefix + "invalid value: integer `-1`, expected u32"},
            {R"({"code": "x", "line": "1", "column": 1})", prefix + "invalid type: string \"1\", expected u32"},
            {R"({"code": "x", "line": null, "column": 1})", prefix + "invalid type: null, expected u32"},
            {R"({"code": "x", "line": 1, "column": 1, "crates": true})",
             prefix + "data did not match any variant of untagged enum CratesArg"},
        });
  }
  // Only "complete" has this field. It follows the integer rules of the other limits: a negative
  // number is a bad value, a fraction a bad type.
  expect_outcomes(outcome<CompleteRequest>, "complete",
                  {
                      {R"({"code": "x", "line": 1, "column": 1, "max_items": -1})",
                       "invalid arguments for complete: invalid value: integer `-1`, expected usize"},
                      {R"({"code": "x", "line": 1, "column": 1, "max_items": 10.5})",
                       "invalid arguments for complete: invalid type: floating point `10.5`, expected usize"},
                  });
  // The largest line number and an empty code are both accepted, so whether the position lies
  // inside the code is not decided by the reader.
  EXPECT_EQ(read<HoverRequest>(R"({"column": 7, "code": "", "line": 4294967295, "crates": "csv = \"1\""})"),
            (HoverRequest{"", 4294967295u, 7, CratesArg::of_text("csv = \"1\"")}));
  EXPECT_EQ(read<CompleteRequest>(R"({"code": "a", "line": 2, "column": 3, "max_items": null})"),
            (CompleteRequest{"a", 2, 3, std::nullopt, std::nullopt}));
  // A large number of items passes through unchanged; no bound is applied while reading.
  EXPECT_EQ(read<CompleteRequest>(R"({"code": "a", "line": 2, "column": 3, "max_items": 1000})").max_items, 1000u);
}

TEST(RegistryReader, RefusesWithTheReadersTexts) {
  // Only "query" is required. It is missed even when "take" is present and valid, and a wrong type
  // in either field is reported before any absence.
  expect_outcomes(
      outcome<CrateSearchRequest>, "crate_search",
      {
          {"", "invalid arguments for crate_search: missing field `query`"},
          {R"({"take": 5})", "invalid arguments for crate_search: missing field `query`"},
          {R"({"query": 5})", "invalid arguments for crate_search: invalid type: integer `5`, expected a string"},
          {R"({"query": "serde", "take": -2})",
           "invalid arguments for crate_search: invalid value: integer `-2`, expected usize"},
          {R"({"query": "serde", "take": "3"})",
           "invalid arguments for crate_search: invalid type: string \"3\", expected usize"},
          {R"({"query": "   "})", "read"},  // blank queries are the tool's to refuse
      });
  // The query keeps its outer spaces and the count is not bounded, so both reach the tool as the
  // agent wrote them.
  EXPECT_EQ(read<CrateSearchRequest>(R"({"query": " serde ", "take": 80})"), (CrateSearchRequest{" serde ", 80}));
  EXPECT_EQ(read<CrateSearchRequest>(R"({"take": null, "query": "x"})"), (CrateSearchRequest{"x", std::nullopt}));
}

TEST(WindowToolReaders, RefuseWithTheReadersTexts) {
  // With its single field optional, this record also reads from a call without arguments, which
  // arrives as JSON null.
  expect_outcomes(
      outcome<GetOpenScriptRequest>, "get_open_script",
      {
          {"", "read"},
          {R"({"tab_id": 3})", "invalid arguments for get_open_script: invalid type: integer `3`, expected a string"},
      });
  expect_outcomes(outcome<OpenScriptRequest>, "open_script",
                  {
                      {R"({"code": "x", "crates": 5})",
                       "invalid arguments for open_script: data did not match any variant of untagged enum CratesArg"},
                      {R"({"name": "tab"})", "invalid arguments for open_script: missing field `code`"},
                      {R"({"code": "x", "name": []})",
                       "invalid arguments for open_script: invalid type: sequence, expected a string"},
                  });
  // The tab may be left out or be null, but the code may not: replacing a script with empty text
  // has to be asked for with an explicit "".
  expect_outcomes(outcome<SetOpenScriptRequest>, "set_open_script",
                  {
                      {R"({"tab_id": "t1"})", "invalid arguments for set_open_script: missing field `code`"},
                      {R"({"code": "", "tab_id": null})", "read"},
                  });
  // A call with neither field is valid for this record, so only wrong types are left to refuse.
  expect_outcomes(
      outcome<RunOpenScriptRequest>, "run_open_script",
      {
          {R"({"timeout_s": true})",
           "invalid arguments for run_open_script: invalid type: boolean `true`, expected f64"},
          {R"({"tab_id": {}})", "invalid arguments for run_open_script: invalid type: map, expected a string"},
      });

  // list_tabs ignores every key: nothing, an empty object and unknown keys read alike
  for (const char* args : {"", "{}", R"({"tab_id": 5, "x": [1, {"y": null}], "": null})"})
    EXPECT_EQ(read<ListTabsRequest>(args), ListTabsRequest{}) << args;

  // The records are compared field by field in the order code, name, crates. A new field in the
  // middle would shift these initialisers.
  EXPECT_EQ(read<OpenScriptRequest>(R"({"code": "", "crates": null})"),
            (OpenScriptRequest{"", std::nullopt, std::nullopt}));
  EXPECT_EQ(read<OpenScriptRequest>(R"({"code": "c", "name": "n", "crates": {"rand": "1"}})"),
            (OpenScriptRequest{"c", "n", crates_table(R"({"rand": "1"})")}));
  // The integer 30 becomes the double 30.0 and the tab stays absent.
  EXPECT_EQ(read<RunOpenScriptRequest>(R"({"timeout_s": 30})"), (RunOpenScriptRequest{std::nullopt, 30.0}));
  EXPECT_EQ(read<SetOpenScriptRequest>(R"({"code": "new", "tab_id": "t2"})"), (SetOpenScriptRequest{"new", "t2"}));
  EXPECT_EQ(read<GetOpenScriptRequest>(R"({"tab_id": "t2"})"), (GetOpenScriptRequest{"t2"}));
}

TEST(OutputLogAndMetricsReaders, RefuseWithTheReadersTexts) {
  // Absent arguments are fine here too, and the same two kinds of field give the same texts as in
  // the script tools.
  expect_outcomes(outcome<GetLastOutputRequest>, "get_last_output",
                  {
                      {"", "read"},
                      {R"({"max_chars": "all"})",
                       "invalid arguments for get_last_output: invalid type: string \"all\", expected usize"},
                      {R"({"tab_id": false})",
                       "invalid arguments for get_last_output: invalid type: boolean `false`, expected a string"},
                  });
  expect_outcomes(
      outcome<ReadAppLogRequest>, "read_app_log",
      {
          {R"({"lines": -5})", "invalid arguments for read_app_log: invalid value: integer `-5`, expected usize"},
          {R"({"app": 3})", "invalid arguments for read_app_log: invalid type: integer `3`, expected a string"},
          {R"({"app": "../x"})", "read"},  // the name is the tool's to check
      });
  // A fraction of a day and a list are both refused by type, the fraction with its value in the
  // text and the list only as a sequence.
  expect_outcomes(
      outcome<MetricsSummaryRequest>, "metrics_summary",
      {
          {"{}", "read"},
          {R"({"days": 1.5})",
           "invalid arguments for metrics_summary: invalid type: floating point `1.5`, expected usize"},
          {R"({"days": [7]})", "invalid arguments for metrics_summary: invalid type: sequence, expected usize"},
      });
  // A limit of 0 must stay apart from no limit at all, so the comparison is with 0 and not with
  // nullopt.
  EXPECT_EQ(read<GetLastOutputRequest>(R"({"tab_id": "t", "max_chars": 0})"), (GetLastOutputRequest{"t", 0}));
  // The record has the line count first and the app second, whatever the order of the keys. 5000
  // is kept here; read_app_log_tail is where it is cut to 2000.
  EXPECT_EQ(read<ReadAppLogRequest>(R"({"app": "zephrin-cli", "lines": 5000})"),
            (ReadAppLogRequest{5000, "zephrin-cli"}));
  EXPECT_EQ(read<MetricsSummaryRequest>(R"({"days": 7})"), (MetricsSummaryRequest{7}));
  EXPECT_EQ(read<MetricsSummaryRequest>(R"({"days": null})"), (MetricsSummaryRequest{std::nullopt}));
}

TEST(ReadingRules, ARepeatedKeyIsADuplicateField) {
  // Parsed text never holds a key twice; a built object can, and the reader must still see it.
  Json args = Json::object();
  // Going to the underlying list of members gets around operator[], which would find the first
  // "code" and overwrite it instead of adding a second.
  auto& members = args.get_ref<Json::object_t&>();
  members.push_back({"code", Json("a")});
  members.push_back({"release", Json(true)});
  members.push_back({"code", Json("b")});
  // The repetition is an error although both values are valid strings: neither the first nor the
  // last is silently chosen.
  EXPECT_EQ(RunScriptRequest::from_args("run_script", args).error(),
            ToolError::invalid_arguments("run_script", "duplicate field `code`"));
}

TEST(ReadingRules, NumbersAreSortedAsTheTextWroteThem) {
  // Past 64 bits an integer is a floating-point number, and so is "-0": a minus sign makes a
  // negative integer only when the value is not zero.
  EXPECT_EQ(outcome<RunScriptRequest>("run_script", R"({"code": "", "max_output_chars": 18446744073709551616})"),
            "invalid arguments for run_script: invalid type: floating point `1.8446744073709552e+19`, expected usize");
  // The text "-0" has no decimal point and still counts as a floating-point number, so the message
  // shows "-0.0" and gives a wrong type, not a negative value.
  EXPECT_EQ(outcome<HoverRequest>("hover", R"({"code": "", "line": -0, "column": 1})"),
            "invalid arguments for hover: invalid type: floating point `-0.0`, expected u32");
  EXPECT_EQ(outcome<RunScriptRequest>("run_script", R"({"code": "", "max_output_chars": -0})"),
            "invalid arguments for run_script: invalid type: floating point `-0.0`, expected usize");
  // The sign bit is checked because -0.0 == 0.0 holds, so an ordinary comparison could not tell
  // whether the minus sign was kept.
  EXPECT_TRUE(std::signbit(*read<RunScriptRequest>(R"({"code": "", "timeout_s": -0})").timeout_s));
  EXPECT_EQ(outcome<HoverRequest>("hover", R"({"code": "", "line": -0.0, "column": 1})"),
            "invalid arguments for hover: invalid type: floating point `-0.0`, expected u32");
  // Built values are sorted by sign, whatever C++ type made them.
  EXPECT_EQ(HoverRequest::from_args("hover", Json{{"code", ""}, {"line", 0}, {"column", std::int64_t{9}}})->column, 9u);
  // The member text holds only the reason; the words "invalid arguments for hover" are added by
  // display(), which outcome() uses.
  EXPECT_EQ(HoverRequest::from_args("hover", Json{{"code", ""}, {"line", 1}, {"column", -4}}).error().text,
            "invalid value: integer `-4`, expected u32");
}

// The parser reads a number past the range of a double as an infinity; whatever kind a field
// takes, it refuses one by name, and no tool bounds it quietly (a time limit of 60 s, say).
TEST(ReadingRules, ANumberPastADoubleIsRefusedByTheFieldThatHoldsIt) {
  // The field name comes before this text, so every case below also proves which field was blamed.
  const std::string past = " must be a number within the range of a 64-bit float";
  EXPECT_EQ(outcome<RunScriptRequest>("run_script", R"({"code": "x", "timeout_s": 1e400})"),
            "invalid arguments for run_script: 'timeout_s'" + past);
  EXPECT_EQ(outcome<RunScriptRequest>("run_script", R"({"timeout_s": -1e400, "release": 1})"),
            "invalid arguments for run_script: 'timeout_s'" + past)
      << "the first bad value wins, before a missing field";
  // For an integer field this message takes the place of the usual one about a floating-point
  // type, which would have to print an infinity.
  EXPECT_EQ(outcome<RunScriptRequest>("run_script", R"({"code": "x", "max_output_chars": 1e999})"),
            "invalid arguments for run_script: 'max_output_chars'" + past);
  EXPECT_EQ(outcome<HoverRequest>("hover", R"({"code": "", "line": 1, "column": -1e400})"),
            "invalid arguments for hover: 'column'" + past);
  EXPECT_EQ(outcome<RunOpenScriptRequest>("run_open_script", R"({"timeout_s": 1e400})"),
            "invalid arguments for run_open_script: 'timeout_s'" + past);
  // The largest finite double is about 1.8e308, so 1e308 still reads; the refusal starts at the
  // range and not at a merely large exponent.
  EXPECT_EQ(outcome<RunScriptRequest>("run_script", R"({"code": "x", "timeout_s": 1e308})"), "read");
}

// A chain of `depth` arrays, built without the parser.
Json nested(std::size_t depth) {
  // The innermost array is empty and each turn wraps it once more, which makes depth + 1 arrays.
  // The value is moved at every step; copying it would walk the whole chain each time.
  Json value = Json::array();
  for (std::size_t i = 0; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(HostileArguments, DeepNestingIsSkippedOrNamedWithoutWalkingIt) {
  // This depth is meant to exhaust the stack of code that goes one call deeper for each level, so
  // a reader that descended into the value would crash instead of failing an expectation.
  constexpr std::size_t kDepth = 300'000;
  Json args = {{"code", "x"}};
  args["unknown"] = nested(kDepth);
  // The arguments are moved in, because a copy of such a value descends through all its levels.
  // The unknown key has to be skipped without looking inside.
  EXPECT_TRUE(RunScriptRequest::from_args("run_script", std::move(args)).has_value());

  Json as_code = Json::object();
  as_code["code"] = nested(kDepth);
  // The text is the same as for a shallow array: the outermost kind is enough to refuse it, and
  // the contents are not shown.
  EXPECT_EQ(RunScriptRequest::from_args("run_script", std::move(as_code)).error().text,
            "invalid type: sequence, expected a string");

  Json as_args = {{"code", "x"}};
  // The first element is a valid string, so the reader moves on to the second and must refuse it
  // by its kind alone.
  as_args["args"] = Json::array({"a", nested(kDepth)});
  EXPECT_EQ(RunScriptRequest::from_args("run_script", std::move(as_args)).error().text,
            "invalid type: sequence, expected a string");

  // A deep map is the crates argument's map form; its reading into crates stops at its own limit.
  Json deep_map = Json::object();
  for (int i = 0; i < 100'000; ++i) deep_map = Json{{"k", std::move(deep_map)}};
  Json as_crates = {{"code", "x"}};
  // The crates argument is an object at the top, which is all the reader needs to choose the table
  // form.
  as_crates["crates"] = Json{{"rand", std::move(deep_map)}};
  auto request = RunScriptRequest::from_args("run_script", std::move(as_crates));
  // Reading the request succeeds because the map is only stored. The conversion in
  // requested_crates is the step that goes into it and has to give up with an error.
  ASSERT_TRUE(request.has_value());
  auto crates = requested_crates(*request->crates);
  ASSERT_FALSE(crates.has_value());
  // The depth is reported as a fault in the arguments, so the agent is told that its input was
  // wrong and not that the tool failed.
  EXPECT_EQ(crates.error().kind, ToolError::Kind::InvalidArguments);
}

TEST(HostileArguments, AFiftyMegabyteStringIsTakenWholeOrShownByItsStart) {
  // 50 << 20 is 52428800 bytes, far more than an error text should repeat.
  constexpr std::size_t kSize = 50u << 20;
  Json as_code = Json::object();
  as_code["code"] = std::string(kSize, 'a');
  auto request = RunScriptRequest::from_args("run_script", std::move(as_code));
  ASSERT_TRUE(request.has_value());
  // A valid field has no length limit in the reader, so the whole string must arrive.
  EXPECT_EQ(request->code.size(), kSize);

  Json as_flag = Json::object();
  // The same string in a boolean field has to be quoted in the refusal, which is where its size
  // could get into the message.
  as_flag["release"] = std::string(kSize, 'a');
  const std::string message = RunScriptRequest::from_args("run_script", std::move(as_flag)).error().text;
  EXPECT_TRUE(message.starts_with("invalid type: string \"aaaa")) << message.substr(0, 80);
  EXPECT_TRUE(message.ends_with(", expected a boolean"));
  // The start of the string and the end of the sentence are both present, yet the message stays
  // under 400 bytes: the value is shortened, not the explanation.
  EXPECT_LT(message.size(), 400u);
}

TEST(HostileArguments, BadUnicodeNeverReachesAnErrorTextUnescaped) {
  // The parser refuses lone surrogates and bytes that are not UTF-8; strings built in the program
  // can still hold such bytes, and an error that quotes one must stay valid UTF-8.
  for (const char* text :
       {R"({"code": "\ud800"})", R"({"code": "\udc00\ud800"})", "{\"code\": \"\xff\"}", "{\"code\": \"\xc3\"}"}) {
    // The last argument turns exceptions off, so a refused text gives a discarded value that can
    // be tested.
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
  }
  // ED A0 80 is a surrogate written as if it were UTF-8, and FF cannot occur in UTF-8 at all.
  // Putting them in a C++ string avoids the parser, which would have refused both.
  Json args = {{"code", "x"}, {"stdin", std::string("ok \xed\xa0\x80 \xff end")}};
  // A string field is taken byte for byte without a check, so code that uses the value later
  // cannot count on valid UTF-8. The arguments are not moved here, since they are used again
  // below.
  EXPECT_EQ(RunScriptRequest::from_args("run_script", args)->stdin_text, std::string("ok \xed\xa0\x80 \xff end"));
  // This value has the wrong type for its field, so its bytes are bound to be quoted in the error.
  args["release"] = std::string("\xff\xfe\"\n");
  const std::string message = RunScriptRequest::from_args("run_script", std::move(args)).error().text;
  // Each bad byte is shown as a backslash, "x" and two hex digits, and the quote and the line feed
  // are escaped as well, so the message stays on one line with clear ends.
  EXPECT_EQ(message, "invalid type: string \"\\xFF\\xFE\\\"\\n\", expected a boolean");
  EXPECT_TRUE(core::is_valid_utf8(message));
}

// The same reader takes back what a peer answers in the records' own form: nested records, a
// flattened record, tagged unions, enumerations and lists.
TEST(RecordReader, ReadsBackWhatTheWritersWrite) {
  WindowRunResult run;
  run.tab_id = "t1";
  run.name = "scratch";
  run.run.status = RunState::compile_error;
  // The smallest 32-bit integer is written as a subtraction because 2147483648 alone does not fit
  // an int before the minus sign is applied.
  run.run.exit_code = -2147483647 - 1;
  run.run.mode = Mode::async;
  run.run.timings.build_ms = 1.25;
  run.run.timings.total_ms = FiniteNumber::millis(std::chrono::milliseconds(3));
  // The largest 64-bit value shows that the writer and the reader keep it an integer; as a double
  // it would come back changed.
  run.run.peak_memory_bytes = std::numeric_limits<std::uint64_t>::max();
  run.run.panic = PanicReport{2, 5, "boom"};
  AgentDiagnostic d;
  d.level = DiagnosticLevel::help;
  d.message = "m";
  d.line = 4;
  d.notes = {"n"};
  d.suggestions = {Suggestion{1, 2, 3, 4, "x"}};
  // The second diagnostic has only defaults, so empty and absent fields have to survive the round
  // trip as well as the filled ones.
  run.run.diagnostics = {d, AgentDiagnostic{}};
  // The three segments cover the three alternatives of the union in the order text, record,
  // dropped; the cases below address them by these indexes. The escape character checks that
  // control bytes in the output come back unchanged.
  run.run.output.segments.push_back(
      OutputSegment{OutputSegment::Text{StreamName::stderr_stream, "\x1b[31mred\n", true}});
  run.run.output.segments.push_back(OutputSegment{OutputSegment::Record{Json{{"kind", "dump"}, {"value", {1, 2}}}}});
  run.run.output.segments.push_back(OutputSegment{OutputSegment::Dropped{7, 8}});
  run.run.output.truncated = true;
  run.run.output.total_segments = 9;
  run.run.leftover_processes = 1;
  // Comparing whole records makes this fail for any field that is written under one key and read
  // under another, provided it was given a value other than its default.
  EXPECT_EQ(read_record<WindowRunResult>(write_value(run)), run);

  struct Bad {
    const char* what;
    Json answer;
    std::string expected;
  };
  // The written form is the starting point of the cases below: each changes a copy in one place,
  // so the error can only come from that change.
  Json good = write_value(run);
  auto with = [&](auto&& change) {
    Json copy = good;
    change(copy);
    return copy;
  };
  // The fields of the inner run are written next to "tab_id", so they are erased or changed at the
  // top level. Messages name the expected type, and for a wrong name the accepted variants.
  // 2147483648 is one past the 32-bit maximum and so a bad value, while a tag given as an index is
  // a bad type.
  const Bad cases[] = {
      {"not an object", Json::array(), "invalid type: sequence, expected struct WindowRunResult"},
      {"a field of the flattened record", with([](Json& j) { j.erase("leftover_processes"); }),
       "missing field `leftover_processes`"},
      {"an enumeration", with([](Json& j) { j["status"] = "crashed"; }),
       "unknown variant `crashed`, expected one of `success`, `failed`, `compile_error`, `cancelled`, `timed_out`, "
       "`error`"},
      {"an enumeration given a number", with([](Json& j) { j["mode"] = 1; }),
       "invalid type: integer `1`, expected enum Mode"},
      // The window's other forms are not the tools' to take.
      {"an enumeration as a map of its name", with([](Json& j) {
         // The name inside the map is a valid state; it is the form that is refused, so the
         // message speaks of a map and not of an unknown variant.
         j["status"] = Json{{"timed_out", nullptr}};
       }),
       "invalid type: map, expected enum RunState"},
      {"a nested record", with([](Json& j) { j["timings"] = "fast"; }),
       "invalid type: string \"fast\", expected struct ToolTimings"},
      {"an i32", with([](Json& j) { j["exit_code"] = 2147483648u; }),
       "invalid value: integer `2147483648`, expected i32"},
      {"a u64", with([](Json& j) { j["peak_memory_bytes"] = -1; }), "invalid value: integer `-1`, expected u64"},
      {"a union's tag", with([](Json& j) { j["output"]["segments"][0].erase("kind"); }), "missing field `kind`"},
      {"a union's tag value", with([](Json& j) { j["output"]["segments"][1]["kind"] = "image"; }),
       "unknown variant `image`, expected one of `text`, `record`, `dropped`"},
      {"a union given a string", with([](Json& j) { j["output"]["segments"][2] = "x"; }),
       "invalid type: string \"x\", expected internally tagged enum OutputSegment"},
      {"a union as an array of its tag and fields", with([](Json& j) {
         // The tag and the fields are in a sensible order here, and still only an object is
         // accepted for a segment.
         j["output"]["segments"][0] = Json::array({"text", "stdout", "x"});
       }),
       "invalid type: sequence, expected internally tagged enum OutputSegment"},
      {"a union's tag as an index", with([](Json& j) { j["output"]["segments"][2]["kind"] = 2; }),
       "invalid type: integer `2`, expected variant identifier"},
      {"an alternative's field", with([](Json& j) { j["output"]["segments"][2]["lines"] = true; }),
       "invalid type: boolean `true`, expected usize"},
  };
  // read_record reports a plain string without a tool name, so the expected texts have no opening
  // words about arguments.
  for (const Bad& c : cases) EXPECT_EQ(read_record<WindowRunResult>(c.answer).error(), c.expected) << c.what;
}

}  // namespace
}  // namespace zephrin::agent
