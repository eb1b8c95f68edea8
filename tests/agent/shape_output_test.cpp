// A run's output cut to the agent's character budget.
#include <gtest/gtest.h>

#include <string>

#include "agent/output/shape_output.h"

namespace zephrin::agent {
namespace {

using core::CapturedOutput;
using core::CapturedSegment;
using core::OutputStream;

// Builders for captured input and expected output let a case state a whole run briefly, and shaped
// passes it through shape_output. The budget is spent in capture order: adjoining texts of one
// stream merge and may be cut, a record is kept whole, cut as a table or omitted, and a dropped
// marker stays whatever is left. total_segments counts after merging and includes the omitted
// ones; truncated tells that something was cut or left out.
CapturedSegment out(std::string text) { return {CapturedSegment::Text{OutputStream::Stdout, std::move(text)}}; }
CapturedSegment err(std::string text) { return {CapturedSegment::Text{OutputStream::Stderr, std::move(text)}}; }
CapturedSegment record(const Json& value) { return {CapturedSegment::Record{core::DumpRecord::from_json(value)}}; }
CapturedSegment dropped(std::uint64_t lines, std::uint64_t bytes) { return {CapturedSegment::Dropped{lines, bytes}}; }

OutputSegment text_seg(StreamName stream, std::string text, bool truncated = false) {
  return {OutputSegment::Text{stream, std::move(text), truncated}};
}
OutputSegment record_seg(Json value) { return {OutputSegment::Record{std::move(value)}}; }

// Takes the list by value so that its segments can be moved into the capture.
AgentOutput shaped(std::vector<CapturedSegment> segments, std::optional<std::uint64_t> budget) {
  CapturedOutput capture;
  for (auto& s : segments) capture.segments.push_back(std::move(s));
  return shape_output(capture, budget);
}

constexpr auto O = StreamName::stdout_stream;
constexpr auto E = StreamName::stderr_stream;

TEST(CharBudget, DefaultsAndBounds) {
  EXPECT_EQ(char_budget(std::nullopt), 200000u);
  EXPECT_EQ(char_budget(0), 1u);
  EXPECT_EQ(char_budget(500000), 200000u);
  EXPECT_EQ(char_budget(7), 7u);
  // The reported limit is the clamped budget, not the requested one, even for an empty capture.
  EXPECT_EQ(shaped({}, 0).char_limit, 1u);
}

// Characters are code points, not bytes: "h" with the accented e is 2 characters in 3 bytes, and
// the emoji is 1 in 4.
TEST(TakeChars, NeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::uint64_t n;
    std::string prefix;
    // True when text remains after the prefix, so "abc" with n = 0 is cut but "" is not, and
    // neither is a text of exactly n characters.
    bool cut;
  } cases[] = {
      {"", 0, "", false},
      {"abc", 0, "", true},
      {"abc", 3, "abc", false},
      {"abc", 5, "abc", false},
      {"h\u00e9llo", 2, "h\u00e9", true},
      {"\U0001F600x", 1, "\U0001F600", true},
      {"\u00e9\u00e9", 2, "\u00e9\u00e9", false},
  };
  for (const auto& c : cases) {
    const CharPrefix p = take_chars(c.text, c.n);
    EXPECT_EQ(p.prefix, c.prefix) << c.text << " " << c.n;
    EXPECT_EQ(p.cut, c.cut) << c.text << " " << c.n;
  }
}

TEST(ShapeOutput, MergesAndCutsText) {
  struct Case {
    const char* what;
    std::vector<CapturedSegment> in;
    std::uint64_t budget;
    std::vector<OutputSegment> segments;
    bool truncated;
    std::uint64_t total, omitted;
  };
  std::vector<Case> cases;
  cases.push_back({"empty text between two of one stream",
                   {out("ab"), out(""), out("cd")},
                   10,
                   {text_seg(O, "abcd")},
                   false,
                   1,
                   0});
  // "gh" belongs to the same merged segment, so its loss shows in the truncated mark while omitted
  // stays 0.
  cases.push_back({"cut text drops what follows on its stream",
                   {out("abcdef"), out("gh")},
                   3,
                   {text_seg(O, "abc", true)},
                   true,
                   1,
                   0});
  // "x" would be a segment of its own, so it counts as omitted and "abc" is not marked as cut.
  cases.push_back(
      {"another stream past the budget is omitted", {out("abc"), err("x")}, 3, {text_seg(O, "abc")}, true, 2, 1});
  // "abc" fits exactly and is marked as cut later, when "d" of the same stream finds no room.
  cases.push_back({"a text of exactly the budget, then more of its stream",
                   {out("abc"), out("d")},
                   3,
                   {text_seg(O, "abc", true)},
                   true,
                   1,
                   0});
  // The marker costs nothing and separates the texts, so "d" is a third segment that counts as
  // omitted instead of marking "abc" as cut.
  cases.push_back({"a dropped piece past the budget is kept and splits a stream",
                   {out("abc"), dropped(4, 40), out("d")},
                   3,
                   {text_seg(O, "abc"), {OutputSegment::Dropped{4, 40}}},
                   true,
                   3,
                   1});
  // The record takes 24 characters with 2 left. Omitting it costs nothing, so "c" still fits and
  // joins "ab".
  cases.push_back({"an omitted record leaves two texts merged",
                   {out("ab"), record({{"kind", "dump"}, {"v", 1234}}), out("c")},
                   4,
                   {text_seg(O, "abc")},
                   true,
                   2,
                   1});
  // 2 + 2 leaves 1 for "ef"; charging just the first piece would keep all 6 characters.
  cases.push_back({"every merged piece is charged",
                   {out("ab"), out("cd"), out("ef")},
                   5,
                   {text_seg(O, "abcde", true)},
                   true,
                   1,
                   0});
  cases.push_back({"merged pieces leave the rest of the budget to the next stream",
                   {out("ab"), out("cd"), err("efgh")},
                   6,
                   {text_seg(O, "abcd"), text_seg(E, "ef", true)},
                   true,
                   2,
                   0});
  cases.push_back(
      {"characters, not bytes", {out("\u00e9\u00e9\u00e9\u00e9")}, 2, {text_seg(O, "\u00e9\u00e9", true)}, true, 1, 0});
  for (auto& c : cases) {
    const AgentOutput o = shaped(std::move(c.in), c.budget);
    EXPECT_EQ(o.segments, c.segments) << c.what;
    EXPECT_EQ(o.truncated, c.truncated) << c.what;
    EXPECT_EQ(o.total_segments, c.total) << c.what;
    EXPECT_EQ(o.omitted_segments, c.omitted) << c.what;
    // The budgets in the table lie between 1 and 200000, so clamping leaves them as given.
    EXPECT_EQ(o.char_limit, c.budget) << c.what;
  }
}

TEST(ShapeOutput, KeepsRecordsWholeOrOmitsThem) {
  const Json small = {{"kind", "dump"}, {"value", 1}};  // 25 characters compact
  const Json big = {{"kind", "dump"}, {"value", std::string(100, 'x')}};
  // The big record comes first to show that an omitted one is not charged: all 40 characters
  // remain for the 25 of small.
  const AgentOutput o = shaped({record(big), record(small)}, 40);
  EXPECT_EQ(o.segments, std::vector<OutputSegment>{record_seg(small)});
  EXPECT_EQ(o.total_segments, 2u);
  EXPECT_EQ(o.omitted_segments, 1u);
  EXPECT_TRUE(o.truncated);
  // The record's own key order is kept.
  EXPECT_EQ(std::get<OutputSegment::Record>(o.segments[0].alternatives).record.dump(), small.dump());
}

TEST(ShapeOutput, CutsTablesToTheRowsThatFit) {
  Json rows = Json::array();
  for (int i = 0; i < 10; ++i) rows.push_back(Json::array({i, "row"}));  // [0,"row"]: 9 characters
  const Json table = {{"kind", "table"}, {"columns", {"n", "s"}}, {"rows", rows}, {"title", "t"}};
  // 64 + 9 ("["n","s"]") = 73, then 10 per row: three rows fit in 103.
  AgentOutput o = shaped({record(table)}, 103);
  // Whole, the table takes 157 characters, so it is cut. A fourth row would bring the estimate to
  // 113, so rows 0 to 2 stay.
  ASSERT_EQ(o.segments.size(), 1u);
  const Json& cut = std::get<OutputSegment::Record>(o.segments[0].alternatives).record;
  EXPECT_EQ(cut["rows"], Json(Json::array({rows[0], rows[1], rows[2]})));
  std::vector<std::string> keys;
  for (const auto& [k, v] : cut.items()) keys.push_back(k);
  // New keys go behind the existing ones, in this fixed order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"kind", "columns", "rows", "title", "truncated", "total_rows", "shown_rows"}));
  EXPECT_EQ(cut["total_rows"], 10);
  EXPECT_EQ(cut["shown_rows"], 3);
  EXPECT_TRUE(o.truncated);
  EXPECT_EQ(o.omitted_segments, 0u);

  // An existing total_rows stays, and set keys keep their place.
  Json with_total = table;
  with_total["total_rows"] = 99;
  with_total["truncated"] = false;
  // Assigning o replaces the segments that cut refers to, so cut must not be read from here on.
  o = shaped({record(with_total)}, 103);
  const Json& kept = std::get<OutputSegment::Record>(o.segments[0].alternatives).record;
  EXPECT_EQ(kept["total_rows"], 99);
  EXPECT_EQ(kept["truncated"], true);
  std::vector<std::string> keys2;
  for (const auto& [k, v] : kept.items()) keys2.push_back(k);
  EXPECT_EQ(keys2,
            (std::vector<std::string>{"kind", "columns", "rows", "title", "total_rows", "truncated", "shown_rows"}));

  // A cut table uses its estimate: text after it gets only what is left of the budget.
  o = shaped({record(table), out("abcdefghij")}, 110);
  ASSERT_EQ(o.segments.size(), 2u);
  EXPECT_EQ(std::get<OutputSegment::Record>(o.segments[0].alternatives).record["shown_rows"], 3);
  EXPECT_EQ(o.segments[1], text_seg(O, "abcdefg", true)) << "110 - 103 characters";
  EXPECT_EQ(o.total_segments, 2u);
  EXPECT_EQ(o.omitted_segments, 0u);

  // Not even one row fits: omitted.
  o = shaped({record(table)}, 80);
  // The first row would bring the estimate to 73 + 10 = 83, over 80.
  EXPECT_TRUE(o.segments.empty());
  EXPECT_EQ(o.omitted_segments, 1u);
  // The estimate admits every row although the whole record did not fit: omitted.
  Json wide = table;
  // The estimate does not grow with the title: 73 + 10 * 10 = 173 fits in 180, while the whole
  // record takes 356.
  wide["title"] = std::string(200, 't');
  o = shaped({record(wide)}, 180);
  EXPECT_TRUE(o.segments.empty());
  EXPECT_EQ(o.omitted_segments, 1u);
}

TEST(ShapeOutput, TwentyMegabytesStopAtTheBudget) {
  std::string big(20u << 20, 'x');
  // The first text uses up the whole default budget and is cut, not omitted; the 4 characters of
  // "tail" and the 15 of the record then find no room.
  const AgentOutput o = shaped({out(big), err("tail"), record({{"kind", "dump"}})}, std::nullopt);
  ASSERT_EQ(o.segments.size(), 1u);
  EXPECT_EQ(std::get<OutputSegment::Text>(o.segments[0].alternatives).text.size(), 200000u);
  EXPECT_EQ(o.total_segments, 3u);
  EXPECT_EQ(o.omitted_segments, 2u);
  EXPECT_TRUE(o.truncated);
}

}  // namespace
}  // namespace zephrin::agent
