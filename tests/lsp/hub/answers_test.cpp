/*
 * Checks how server answers become hover texts and completion lists, and how cancelled requests
 * are tried again. Hover and completion answers are given as JSON literals and run through the
 * functions that read them, with a small wrapper document where completion needs one.
 * leading_header_lines is tested with plain line numbers. For the retry rule, run_retry plays a
 * prepared list of answers to retry_while_cancelled and records result, attempts and time taken,
 * from which the tests infer the waits.
 */
#include "lsp/hub/answers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "lsp/hub/hover_and_completion.h"
#include "lsp/hub/open_script.h"
#include "tests/lsp/lsp_test_support.h"

namespace zephrin::lsp {
namespace {

using namespace std::chrono_literals;
using core::async::awaitable;

TEST(HoverTextOfAnswer, KeepsOnlyTextWorthShowing) {
  struct Case {
    const char* answer;
    std::optional<std::string> text;
  };
  // Blank text counts as no hover, but text that is kept is not trimmed. In an array, an item with
  // a language becomes a fenced code block, and the items are joined by an empty line.
  const Case cases[] = {
      {R"(null)", std::nullopt},
      {R"("text")", std::nullopt},  // not an object
      {R"({"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}}})", std::nullopt},
      {R"({"contents":""})", std::nullopt},
      {R"({"contents":" \n\t\n "})", std::nullopt},
      {"{\"contents\":\"\u3000\u2003\"}", std::nullopt},  // Unicode white space only
      {R"({"contents":5})", std::nullopt},
      {R"({"contents":"  fn f()  "})", "  fn f()  "},  // kept with its spaces
      {R"({"contents":{"kind":"markdown","value":"**x**"}})", "**x**"},
      {R"({"contents":[{"language":"rust","value":"i32"},"doc"]})", "```rust\ni32\n```\n\ndoc"},
  };
  for (const auto& c : cases) EXPECT_EQ(hover_text_of_answer(Json::parse(c.answer)), c.text) << c.answer;
}

WrapperDocument three_line_document() {
  return build_wrapper_document(3, false, std::make_shared<const std::string>("fn main() {\nlet a = 1;\na.\n}\n"));
}

std::vector<std::string> labels_of(const CompletionList& list) {
  std::vector<std::string> labels;
  for (const auto& item : list.items) labels.push_back(item.label);
  return labels;
}

TEST(CompletionListOf, KeepsTheFirstEntriesInTheServersOrder) {
  const auto document = three_line_document();
  // The labels run backwards through the alphabet, so any sorting would show.
  const auto five = Json::parse(R"([{"label":"e"},{"label":"d"},{"label":"c"},{"label":"b"},{"label":"a"}])");
  struct Case {
    std::string name;
    Json answer;
    std::size_t limit;
    std::vector<std::string> labels;
    bool truncated;
  };
  Json five_and_bad = five;
  // Kind 300 makes the item unreadable. It is dropped before the limit is applied, so five good
  // items under a limit of 5 are not marked as truncated.
  five_and_bad.push_back(Json::parse(R"({"label":"bad","kind":300})"));
  // truncated says only that the limit cut entries off: five under a limit of 3 set it, three
  // under 3 do not, and the server's own isIncomplete has no effect on it.
  const Case cases[] = {
      {"five, three kept", five, 3, {"e", "d", "c"}, true},
      {"exactly the limit", Json::parse(R"([{"label":"x"},{"label":"y"},{"label":"z"}])"), 3, {"x", "y", "z"}, false},
      {"an unreadable item counts for nothing", five_and_bad, 5, {"e", "d", "c", "b", "a"}, false},
      {"object with items", Json::parse(R"({"isIncomplete":true,"items":[{"label":"i"}]})"), 50, {"i"}, false},
      {"object without items", Json::parse(R"({"isIncomplete":true})"), 50, {}, false},
      {"null", Json(nullptr), 50, {}, false},
  };
  for (const auto& c : cases) {
    const auto list = completion_list_of(completion_entries_of_answer(c.answer, document, 2, 2), c.limit);
    EXPECT_EQ(labels_of(list), c.labels) << c.name;
    EXPECT_EQ(list.truncated, c.truncated) << c.name;
  }
}

TEST(CompletionListOf, ShapesEachChoice) {
  const auto document = three_line_document();
  // The raw string needs the j delimiter because "len()" contains a parenthesis followed by a
  // quote, which would end a plain one.
  const auto answer = Json::parse(R"j([
      {"label":"len","kind":2,"detail":"fn(&self) -> usize","documentation":"Length.","insertText":"len()"},
      {"label":"same","insertText":"same"},
      {"label":"Variant","kind":20},
      {"label":"T","kind":25},
      {"label":"zero","kind":0}])j");
  const auto list = completion_list_of(completion_entries_of_answer(answer, document, 2, 2), 50);
  ASSERT_EQ(list.items.size(), 5u);
  EXPECT_EQ(list.items[0], (CompletionChoice{"len", "method", "fn(&self) -> usize", "Length.", "len()"}));
  // An insertText equal to the label is left out as it adds nothing, and a missing kind reads as
  // "text", as kind 0 does below.
  EXPECT_EQ(list.items[1], (CompletionChoice{"same", "text", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(list.items[2].kind, "enummember");
  EXPECT_EQ(list.items[3].kind, "typeparameter");
  EXPECT_EQ(list.items[4].kind, "text");
}

TEST(LeadingHeaderLines, CountsTheRunFromLineOne) {
  struct Case {
    std::vector<std::uint32_t> lines;
    std::uint32_t count;
  };
  const Case cases[] = {{{}, 0}, {{1, 2, 5}, 2}, {{2, 3}, 0}, {{1, 2, 3, 4}, 4}, {{1}, 1}};
  for (const auto& c : cases) EXPECT_EQ(leading_header_lines(c.lines), c.count) << testing::PrintToString(c.lines);
}

/// Runs the retry rule over answers given in turn, and reports what it gave, how many attempts it
/// made and how long it took.
struct RetryRun {
  std::expected<int, LspError> result;
  int attempts = 0;
  std::chrono::nanoseconds took{};
};

RetryRun run_retry(std::vector<std::expected<int, LspError>> answers, std::chrono::nanoseconds step) {
  // Answers and step are parameters, not captures, so they live in the coroutine's frame.
  return test::run_async([](std::vector<std::expected<int, LspError>> scripted,
                            std::chrono::nanoseconds base_wait) -> awaitable<RetryRun> {
    RetryRun run{std::unexpected(LspError::other("unset"))};
    std::function<awaitable<std::expected<int, LspError>>()> attempt =
        [&]() -> awaitable<std::expected<int, LspError>> {
      // at() throws when the rule asks for more answers than were prepared, so an extra attempt
      // cannot read past the list. run and scripted are held by reference, and both outlive the
      // co_await below.
      co_return scripted.at(static_cast<std::size_t>(run.attempts++));
    };
    const auto start = std::chrono::steady_clock::now();
    run.result = co_await retry_while_cancelled<int>(std::move(attempt), base_wait);
    run.took = std::chrono::steady_clock::now() - start;
    co_return run;
  }(std::move(answers), step));
}

// The n-th cancelled answer is followed by a wait of n steps. Waits are checked by lower bounds,
// because a busy machine can only make them longer; the one upper bound shows that no wait took
// place, since a single one would last a full step.
TEST(RetryWhileCancelled, RetriesOnlyTheCancelledAnswersWithGrowingWaits) {
  constexpr auto step = 20ms;
  const auto cancelled = [](std::int64_t code) {
    return std::expected<int, LspError>(std::unexpected(LspError::server(code, "c")));
  };

  // Two content-modified answers, then a result: waits of 1 and 2 steps.
  auto run = run_retry({cancelled(-32801), cancelled(-32801), 7}, step);
  EXPECT_EQ(run.result, 7);
  EXPECT_EQ(run.attempts, 3);
  EXPECT_GE(run.took, 3 * step);

  // Another server error ends it at once, without a wait.
  run = run_retry({cancelled(-32603), 7}, step);
  EXPECT_EQ(run.result, std::unexpected(LspError::server(-32603, "c")));
  EXPECT_EQ(run.attempts, 1);
  EXPECT_LT(run.took, step);

  // Five cancelled answers of the three codes: five attempts, 1+2+3+4+5 steps of waiting, the last
  // answer's error.
  run = run_retry({cancelled(-32800), cancelled(-32802), cancelled(-32801), cancelled(-32800),
                   std::unexpected(LspError::server(-32802, "fifth")), 7},
                  step);
  EXPECT_EQ(run.result, std::unexpected(LspError::server(-32802, "fifth")));
  EXPECT_EQ(run.attempts, 5);
  EXPECT_GE(run.took, 15 * step);

  // A failure that is not an answer of the server is not retried either.
  run = run_retry({std::unexpected(LspError::timeout(15s)), 7}, step);
  EXPECT_EQ(run.result, std::unexpected(LspError::timeout(15s)));
  EXPECT_EQ(run.attempts, 1);
}

}  // namespace
}  // namespace zephrin::lsp
