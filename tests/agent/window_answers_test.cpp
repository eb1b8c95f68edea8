/*
 * Checks how the window answer readers turn JSON into typed values, and the exact error text they
 * give when they refuse it. Each reader is wrapped so that its outcome becomes an optional error,
 * which lets one table of cases serve readers with different result types. The tables prove
 * acceptance or the error only, so the tests then read some answers again and compare the fields.
 * Small helpers splice JSON text together, which keeps numbers spelled just as the case wrote
 * them.
 */
#include "agent/types/window_answers.h"

#include <functional>

#include <gtest/gtest.h>

namespace zephrin::agent {
namespace {

using Reader = std::function<std::optional<std::string>(const Json&)>;

/// The reader's error, or nullopt when the value read.
template <class F>
Reader reader(F read) {
  // Drops the value that was read and keeps only the error, so that readers with different result
  // types fit the one Reader signature.
  return [read](const Json& value) -> std::optional<std::string> {
    auto result = read(value);
    if (result) return std::nullopt;
    return result.error();
  };
}

// The json pointer owns nothing. Many cases pass c_str() of a temporary string, which lives until
// the end of the full expression, here the whole check call. Storing such a table in a variable
// first would leave the pointers dangling.
struct AnswerCase {
  const char* what;
  Reader read;
  const char* json;
  std::optional<std::string> error;  // nullopt: reads
};

// Uses EXPECT, so one wrong case does not hide those after it; the label and the JSON text
// identify it.
void check(const std::vector<AnswerCase>& cases) {
  for (const AnswerCase& c : cases) {
    const Json value = Json::parse(c.json);
    // Compares optionals, so a case that should read fails on any error, and a case that should
    // fail does so too when the value reads.
    EXPECT_EQ(c.read(value), c.error) << c.what << ": " << c.json;
  }
}

const Reader kConfirm = reader(read_confirm_result);
const Reader kInfo = reader(read_open_script_info);
const Reader kTabs = reader(read_list_tabs_result);
const Reader kSet = reader(read_set_script_result);
const Reader kOutput = reader(read_agent_output);
const Reader kRun = reader(read_window_run_result);

// Not valid JSON until info_with_count has replaced the percent sign, which must stay the only one
// in the text.
constexpr const char* kInfoJson =
    R"({"tab_id":"t","name":"n","code":"c","mode":"m","is_active":true,"is_running":false,"tab_count":%})";

// Splices text rather than a number: "2.0" stays a floating point literal and
// "18446744073709551615" keeps all its digits until the parser sees them.
std::string info_with_count(const std::string& count) {
  std::string text = kInfoJson;
  return text.replace(text.find('%'), 1, count);
}

TEST(WindowAnswers, ConfirmResultInEveryForm) {
  // An object may carry unknown keys, but key names match by exact case. An array is read by
  // position and must have exactly one element; too short and too long give different messages.
  check({
      {"null result", kConfirm, "null", "invalid type: null, expected struct ConfirmResult"},
      {"extra key", kConfirm, R"({"allowed":true,"why":"x"})", std::nullopt},
      {"empty object", kConfirm, "{}", "missing field `allowed`"},
      {"other case", kConfirm, R"({"Allowed":true})", "missing field `allowed`"},
      {"string", kConfirm, R"({"allowed":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"positional", kConfirm, "[false]", std::nullopt},
      {"empty array", kConfirm, "[]", "invalid length 0, expected struct ConfirmResult with 1 element"},
      {"long array", kConfirm, "[true,1]", "invalid length 2, expected fewer elements in array"},
  });
  // The table shows only that these two forms read; here the boolean itself is checked, once from
  // an array and once from an object.
  EXPECT_FALSE(read_confirm_result(Json::parse("[false]"))->allowed);
  EXPECT_TRUE(read_confirm_result(Json::parse(R"({"allowed":true,"why":"x"})"))->allowed);
}

TEST(WindowAnswers, TabsScriptsAndEdits) {
  // In an object the path may be null or missing, but in an array its place must be held. With
  // ["a","n","m",true,...] the "m" is taken as the path and true lands on the mode, hence the
  // complaint about a boolean. When several keys are missing the error names one: the info case
  // lacks both name and tab_count and reports name.
  check({
      {"path null", kTabs,
       R"({"tabs":[{"tab_id":"a","name":"n","path":null,"mode":"m","is_active":true,"is_running":false,"dirty":false,"lines":3}]})",
       std::nullopt},
      {"path missing", kTabs,
       R"({"tabs":[["a","n",null,"m",true,false,false,3],{"tab_id":"b","name":"n","mode":"m","is_active":true,"is_running":false,"dirty":false,"lines":3}]})",
       std::nullopt},
      {"path number", kTabs,
       R"({"tabs":[{"tab_id":"a","name":"n","path":5,"mode":"m","is_active":true,"is_running":false,"dirty":false,"lines":3}]})",
       "invalid type: integer `5`, expected a string"},
      {"tabs object", kTabs, R"({"tabs":{}})", "invalid type: map, expected a sequence"},
      {"no tabs", kTabs, R"({"tabs":[]})", std::nullopt},
      {"number tab", kTabs, R"({"tabs":[1]})", "invalid type: integer `1`, expected struct TabSummary"},
      {"short tab", kTabs, R"({"tabs":[["a","n"]]})", "invalid length 2, expected struct TabSummary with 8 elements"},
      {"tab without path", kTabs, R"({"tabs":[["a","n","m",true,false,false,3]]})",
       "invalid type: boolean `true`, expected a string"},
      {"two missing", kInfo, R"({"tab_id":"t","code":"c","mode":"m","is_active":true,"is_running":false})",
       "missing field `name`"},
      {"negative count", kInfo, info_with_count("-1").c_str(), "invalid value: integer `-1`, expected usize"},
      {"float count", kInfo, info_with_count("2.0").c_str(), "invalid type: floating point `2.0`, expected usize"},
      {"largest count", kInfo, info_with_count("18446744073709551615").c_str(), std::nullopt},
      {"null info", kInfo, "null", "invalid type: null, expected struct OpenScriptInfo"},
      {"set result", kSet,
       R"({"tab_id":"t","name":"n","old_lines":1,"new_lines":2,"lines_added":1,"lines_removed":0,"undoable":true})",
       std::nullopt},
      {"set positional short", kSet, R"(["t","n",1])",
       "invalid length 3, expected struct SetScriptResult with 7 elements"},
  });
  auto tabs = read_list_tabs_result(
      Json::parse(R"({"tabs":[["a","n",null,"m",true,false,true,3],["b","o","/p","m",false,true,false,4]]})"));
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->tabs[0], (TabSummary{"a", "n", std::nullopt, "m", true, false, true, 3}));
  EXPECT_EQ(tabs->tabs[1].path, std::optional<std::string>("/p"));
  // 18446744073709551615 is the largest unsigned 64-bit value. Going through a double would round
  // it, so equality shows that the integer is kept exactly.
  EXPECT_EQ(read_open_script_info(Json::parse(info_with_count("18446744073709551615")))->tab_count,
            18446744073709551615ull);
}

// An output with no segments; its char_limit of 10 is looked for again at the end of the run test.
constexpr const char* kOutputJson =
    R"({"segments":[],"truncated":false,"total_segments":0,"omitted_segments":0,"char_limit":10})";

/// A run answer with `run` spliced in after the tab keys.
std::string run_answer(const std::string& run) {
  // The comma is added only when there is something to splice in, so an empty run still gives
  // valid JSON.
  return std::string(R"({"tab_id":"t","name":"n")") + (run.empty() ? "" : ",") + run + "}";
}

// The keys a run cannot do without, with no comma at either end, so that callers can put other
// keys before them.
const std::string kRunKeys = std::string(R"("status":"success","timings":{"total_ms":12},"diagnostics":[],"output":)") +
                             kOutputJson + R"(,"leftover_processes":0)";

TEST(WindowAnswers, OutputAndItsSegments) {
  // Wraps one segment in an otherwise complete output, so that an error can come only from the
  // segment.
  auto output_with = [](const std::string& segment) {
    return std::string(R"({"segments":[)") + segment +
           R"(],"truncated":false,"total_segments":1,"omitted_segments":0,"char_limit":5})";
  };
  // The kind may be a name or an index: text is 0, record 1 and dropped 2, so 2 reads and 5 is out
  // of range. In an array the kind comes first and the segment's own fields follow.
  check({
      {"text", kOutput, output_with(R"({"kind":"text","stream":"stderr","text":"x","extra":1})").c_str(), std::nullopt},
      {"dropped by index", kOutput, output_with(R"({"kind":2,"lines":1,"bytes":7})").c_str(), std::nullopt},
      {"positional text", kOutput, output_with(R"(["text","stdout","x"])").c_str(), std::nullopt},
      {"kind out of range", kOutput, output_with(R"({"kind":5})").c_str(),
       "invalid value: integer `5`, expected variant index 0 <= i < 3"},
      {"unknown kind", kOutput, output_with(R"({"kind":"image"})").c_str(),
       "unknown variant `image`, expected one of `text`, `record`, `dropped`"},
      {"no kind", kOutput, output_with(R"({"stream":"stdout","text":"x"})").c_str(), "missing field `kind`"},
      {"empty array segment", kOutput, output_with("[]").c_str(), "missing field `kind`"},
      {"number segment", kOutput, output_with("3").c_str(),
       "invalid type: integer `3`, expected internally tagged enum OutputSegment"},
      {"bool kind", kOutput, output_with(R"({"kind":true})").c_str(),
       "invalid type: boolean `true`, expected variant identifier"},
      {"stream", kOutput, output_with(R"({"kind":"text","stream":"Stdout","text":"x"})").c_str(),
       "unknown variant `Stdout`, expected `stdout` or `stderr`"},
      {"record keeps kind", kOutput, output_with(R"({"kind":"record","record":{"kind":"dump"}})").c_str(),
       std::nullopt},
      {"truncated string", kOutput,
       R"({"segments":[],"truncated":"no","total_segments":0,"omitted_segments":0,"char_limit":1})",
       "invalid type: string \"no\", expected a boolean"},
      {"no char_limit", kOutput, R"({"segments":[],"truncated":false,"total_segments":0,"omitted_segments":0})",
       "missing field `char_limit`"},
      {"segments object", kOutput,
       R"({"segments":{},"truncated":false,"total_segments":0,"omitted_segments":0,"char_limit":1})",
       "invalid type: map, expected a sequence"},
  });
  auto output = read_agent_output(Json::parse(output_with(R"({"kind":2,"lines":1,"bytes":7})")));
  ASSERT_TRUE(output);
  // Confirms that index 2 chose Dropped, with lines before bytes.
  EXPECT_EQ(output->segments[0], (OutputSegment{OutputSegment::Dropped{1, 7}}));
  auto record = read_agent_output(Json::parse(output_with(R"({"kind":"record","record":{"kind":"dump"}})")));
  // The payload has a "kind" key of its own, which must survive and not be mistaken for the
  // segment's.
  EXPECT_EQ(std::get<OutputSegment::Record>(record->segments[0].alternatives).record, Json({{"kind", "dump"}}));
}

TEST(WindowAnswers, RunAnswerSplitsTheTabFromTheRun) {
  // Puts a key ahead of the required ones, so the answer is complete but for what the added key
  // brings. Cases that call run_answer directly leave required keys out on purpose.
  auto with = [](const std::string& key_value) { return run_answer(key_value + "," + kRunKeys); };
  // The tab keys are settled first: without tab_id, the bad status 5 is never reported. Within the
  // run, a bad value is reported before a missing key, so a case may hold just the key it tests.
  // For a short array the reported length is the index of the first absent element that has no
  // default: timings [1,2] may lack the third and fourth but not the fifth, giving 4, and the
  // diagnostic ["note"] may lack its code but not its message, giving 2.
  check({
      {"null", kRun, "null", "invalid type: null, expected struct WindowRunResult"},
      {"array", kRun, "[]", "invalid type: sequence, expected struct WindowRunResult"},
      {"no tab_id before bad run", kRun, R"({"name":"n","status":5})", "missing field `tab_id`"},
      {"no run keys", kRun, run_answer("").c_str(), "missing field `status`"},
      {"tab_id number", kRun, R"({"tab_id":3,"name":"n"})", "invalid type: integer `3`, expected a string"},
      {"whole", kRun, run_answer(kRunKeys).c_str(), std::nullopt},
      {"Status ignored", kRun,
       R"({"tab_id":"t","name":"n","Status":"success","timings":{"total_ms":1},"diagnostics":[],"output":{"segments":[],"truncated":false,"total_segments":0,"omitted_segments":0,"char_limit":1},"leftover_processes":0})",
       "missing field `status`"},
      {"exit null", kRun, with(R"("exit_code":null)").c_str(), std::nullopt},
      {"exit float", kRun, with(R"("exit_code":1.0)").c_str(), "invalid type: floating point `1.0`, expected i32"},
      {"exit big", kRun, with(R"("exit_code":2147483648)").c_str(),
       "invalid value: integer `2147483648`, expected i32"},
      {"exit negative", kRun, with(R"("exit_code":-1)").c_str(), std::nullopt},
      {"leftover negative", kRun,
       run_answer(R"("status":"success","timings":{"total_ms":1},"diagnostics":[],"leftover_processes":-1)").c_str(),
       "invalid value: integer `-1`, expected u32"},
      {"peak negative", kRun, with(R"("peak_memory_bytes":-1)").c_str(), "invalid value: integer `-1`, expected u64"},
      {"timings empty", kRun, run_answer(R"("status":"success","timings":{})").c_str(), "missing field `total_ms`"},
      {"total null", kRun, run_answer(R"("status":"success","timings":{"total_ms":null})").c_str(),
       "invalid type: null, expected f64"},
      {"timings array", kRun, run_answer(R"("status":"success","timings":[null,2.5,40,3,50])").c_str(),
       "missing field `diagnostics`"},
      {"timings short", kRun, run_answer(R"("status":"success","timings":[1,2])").c_str(),
       "invalid length 4, expected struct ToolTimings with 5 elements"},
      {"timings long", kRun, run_answer(R"("status":"success","timings":[1,2,3,4,5,6])").c_str(),
       "invalid length 6, expected 5 elements in sequence"},
      {"status case", kRun, run_answer(R"("status":"Success")").c_str(),
       "unknown variant `Success`, expected one of `success`, `failed`, `compile_error`, `cancelled`, `timed_out`, "
       "`error`"},
      {"status map", kRun, with(R"("status":{"timed_out":null})").c_str(), std::nullopt},
      {"status map value", kRun, run_answer(R"("status":{"timed_out":1})").c_str(),
       "invalid type: integer `1`, expected unit"},
      {"status empty map", kRun, run_answer(R"("status":{})").c_str(),
       "invalid value: map, expected map with a single key"},
      {"status number", kRun, run_answer(R"("status":4)").c_str(), "invalid type: integer `4`, expected string or map"},
      {"mode unknown", kRun, run_answer(R"("mode":"script")").c_str(),
       "unknown variant `script`, expected one of `statements`, `program`, `async`"},
      {"mode null", kRun, with(R"("mode":null)").c_str(), std::nullopt},
      {"diagnostics null", kRun, run_answer(R"("diagnostics":null)").c_str(),
       "invalid type: null, expected a sequence"},
      {"notes null", kRun, run_answer(R"("diagnostics":[{"level":"error","message":"m","notes":null}])").c_str(),
       "invalid type: null, expected a sequence"},
      {"level case", kRun, run_answer(R"("diagnostics":[{"level":"Error","message":"m"}])").c_str(),
       "unknown variant `Error`, expected one of `error`, `warning`, `note`, `help`"},
      {"no message", kRun, run_answer(R"("diagnostics":[{"level":"error"}])").c_str(), "missing field `message`"},
      {"short diagnostic", kRun, run_answer(R"("diagnostics":[["note"]])").c_str(),
       "invalid length 2, expected struct AgentDiagnostic with 10 elements"},
      {"no replacement", kRun,
       run_answer(
           R"("diagnostics":[{"level":"help","message":"m","suggestions":[{"line":1,"column":1,"end_line":1,"end_column":2}]}])")
           .c_str(),
       "missing field `replacement`"},
      {"panic column", kRun, run_answer(R"("panic":{"line":1,"column":2,"message":"m"})").c_str(),
       "missing field `col`"},
      {"panic array", kRun, run_answer(R"("panic":["x",1,"m"])").c_str(), "invalid type: string \"x\", expected u32"},
  });

  // Reads one answer that mixes the less usual forms: the status as a map with a single key, the
  // timings as an array, and unknown keys both inside a diagnostic and beside the run's own keys.
  auto run = read_window_run_result(Json::parse(run_answer(
      std::string(
          R"("status":{"timed_out":null},"timings":[null,2.5,40,3,50],"diagnostics":[{"level":"warning","message":"m","extra":1,"line":3}],"output":)") +
      kOutputJson + R"(,"leftover_processes":0,"later":{"x":1})")));
  // Stops the test here on an error, since the lines below dereference the result.
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->tab_id, "t");
  EXPECT_EQ(run->run.status, RunState::timed_out);
  // The timings array is [null,2.5,40,3,50]: null leaves the first member empty, 2.5 is the
  // second, and the fifth, 50, becomes the total.
  EXPECT_FALSE(run->run.timings.prepare_crates_ms);
  EXPECT_EQ(run->run.timings.build_ms, 2.5);
  EXPECT_EQ(run->run.timings.total_ms.value(), 50.0);
  EXPECT_EQ(run->run.diagnostics[0].line, std::optional<std::uint32_t>(3));
  // Missing notes read as an empty list, whereas the table above shows that null is refused.
  EXPECT_TRUE(run->run.diagnostics[0].notes.empty());
  EXPECT_EQ(run->run.output.char_limit, 10u);
}

}  // namespace
}  // namespace zephrin::agent
