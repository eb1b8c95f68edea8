/*
 * Checks how completion items from a server are turned into edits on the script. The server sees a
 * wrapper, the script below one prelude line, so an incoming line n is script line n - 1; columns
 * are bytes here, as the documents are built without UTF-16. An item's main edit decides its
 * range, and without one the identifier before the cursor does. A main edit outside the script
 * costs the whole item, while an additional edit that cannot be placed costs only itself.
 */
#include "lsp/completion.h"

#include <gtest/gtest.h>

#include "tests/lsp/lsp_test_support.h"

namespace zephrin::lsp {
namespace {

using test::text_of;

/// A wrapper with a prelude line and the script lines given; `header_lines` of them are `//!` lines.
WrapperDocument document(const std::string& script, std::uint32_t lines, std::uint32_t header_lines = 0) {
  auto doc = build_wrapper_document(lines, false, text_of("// prelude\n" + script));
  doc.header_lines = header_lines;
  return doc;
}

TEST(ReadCompletionItem, ALabelAloneFillsTheDefaults) {
  const auto doc = document("let x = le\n", 1);
  const auto c = read_completion_item(Json::parse(R"({"label":"len"})"), doc, 0, 10);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->label, "len");
  EXPECT_EQ(c->insert_text, "len");
  EXPECT_EQ(c->sort_text, "len");
  EXPECT_EQ(c->filter_text, "len");
  EXPECT_EQ(c->kind, CompletionKind::Text);
  EXPECT_FALSE(c->detail);
  EXPECT_FALSE(c->documentation);
  EXPECT_FALSE(c->deprecated);
  EXPECT_FALSE(c->preselect);
  EXPECT_FALSE(c->raw_item);
  EXPECT_TRUE(c->additional_edits.empty());
  // The typed le fills bytes 8 and 9, so the range runs from 8 to the cursor at 10.
  EXPECT_EQ(c->range, (Range{{0, 8}, {0, 10}}));
}

TEST(ReadCompletionItem, KindsAndBadItems) {
  const auto doc = document("x\n", 1);
  struct Case {
    std::string item;
    std::optional<CompletionKind> kind;  // none: the item is bad
  };
  // The kind numbers 0 and 26 have no name and become Text, as does null, but 300, -1 and 2.5 fail
  // the whole item. An item may also come as an array with label and kind first; its length must
  // be exact, and one element less or more makes it bad.
  const Case cases[] = {
      {R"({"label":"a","kind":3})", CompletionKind::Function},
      {R"({"label":"a","kind":25})", CompletionKind::TypeParameter},
      {R"({"label":"a","kind":1})", CompletionKind::Text},
      {R"({"label":"a","kind":26})", CompletionKind::Text},
      {R"({"label":"a","kind":0})", CompletionKind::Text},
      {R"({"label":"a","kind":null})", CompletionKind::Text},
      {R"({"label":"a","kind":300})", std::nullopt},
      {R"({"label":"a","kind":-1})", std::nullopt},
      {R"({"label":"a","kind":2.5})", std::nullopt},
      {R"({"label":"a","tags":[-1]})", std::nullopt},
      {R"({"label":5})", std::nullopt},
      {R"({"kind":3})", std::nullopt},
      {R"("label")", std::nullopt},
      {R"({"label":"a","textEdit":"x"})", std::nullopt},
      {R"({"label":"a","additionalTextEdits":[{"range":{}}]})", std::nullopt},
      {R"({"label":"a","labelDetails":{"detail":1}})", std::nullopt},
      {R"(["a",4,null,null,null,null,null,null,null,null,null,null,null,null])", CompletionKind::Constructor},
      {R"(["a",4,null,null,null,null,null,null,null,null,null,null,null])", std::nullopt},
      {R"(["a",4,null,null,null,null,null,null,null,null,null,null,null,null,null])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_completion_item(Json::parse(c.item), doc, 0, 1);
    ASSERT_EQ(read.has_value(), c.kind.has_value()) << c.item;
    if (read) {
      EXPECT_EQ(read->kind, *c.kind) << c.item;
    }
  }
  EXPECT_EQ(kind_name(CompletionKind::EnumMember), "EnumMember");
}

TEST(ReadCompletionItem, WithoutAnEditTheIdentifierBeforeTheCursorIsReplaced) {
  struct Case {
    std::string line;
    std::uint32_t cursor;
    std::uint32_t start;
  };
  // In the first line the scan goes back from 18 over a and b and stops at the full stop in byte
  // 15, so the start is 16. The arrow's literal is split before b because b is a hex digit and
  // would be read into the escape before it.
  const Case cases[] = {
      {"let value = foo.ba", 18, 16},   // a full stop ends the scan
      {"x::abc_12", 9, 3},              // a colon too; digits and underscores belong
      {"x::abc_12", 5, 3},              // the cursor inside an identifier
      {"let \xC3\xA9t\xC3\xA9", 9, 4},  // é is a letter
      {"let \xC3\xA9t\xC3\xA9", 5, 4},  // a cursor inside é snaps to its start
      {"ab", 7, 0},                     // past the line's end: the scan starts at the end
      {"a \xE2\x86\x92"
       "b",
       6, 5},  // an arrow is no identifier character
  };
  for (const auto& c : cases) {
    const auto doc = document(c.line + "\n", 1);
    const auto read = read_completion_item(Json::parse(R"({"label":"z"})"), doc, 0, c.cursor);
    ASSERT_TRUE(read) << c.line;
    // The range ends at the cursor as given, even where the scan began elsewhere: cursor 7 after
    // ab gives 0 to 7, and cursor 5 inside é gives 4 to 5.
    EXPECT_EQ(read->range, (Range{{0, c.start}, {0, c.cursor}})) << c.line << " @" << c.cursor;
  }
}

TEST(ReadCompletionItem, TheMainEditMustLieInTheScript) {
  const auto doc = document("let v = 1;\nv.le\n", 2);
  auto item = [](std::string edit) {
    return Json::parse(R"({"label":"len","insertText":"ignored","textEdit":)" + edit + "}");
  };
  const auto placed = read_completion_item(
      item(R"j({"range":{"start":{"line":2,"character":2},"end":{"line":2,"character":4}},"newText":"len()"})j"), doc,
      1, 4);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->range, (Range{{1, 2}, {1, 4}}));
  EXPECT_EQ(placed->insert_text, "len()");
  // With both ranges given, replace is used: the result ends at 4, not at insert's 3.
  const auto replace = read_completion_item(
      item(R"({"insert":{"start":{"line":2,"character":2},"end":{"line":2,"character":3}},)"
           R"("replace":{"start":{"line":2,"character":2},"end":{"line":2,"character":4}},"newText":"len"})"),
      doc, 1, 4);
  ASSERT_TRUE(replace);
  EXPECT_EQ(replace->range, (Range{{1, 2}, {1, 4}}));
  for (
      const std::string bad : {
          R"({"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"x"})",
          R"({"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":1}},"newText":"x"})",
          R"({"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":1}}})",
          R"({"newText":"x"})",
          // a null range is one that does not read, not one that is absent
          R"({"range":null,"replace":{"start":{"line":2,"character":2},"end":{"line":2,"character":4}},"newText":"x"})",
          R"({"replace":null,"newText":"x"})",
      })
    EXPECT_FALSE(read_completion_item(item(bad), doc, 1, 4)) << bad;
}

TEST(ToScriptTextEdit, InsertionsAtTheTopLandBelowTheHeader) {
  const auto doc = document("//! ```cargo\n//! ```\nlet a = 1;\nb\nc\nd\n", 6, 2);
  auto at = [](std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2, std::string text) {
    return TextEdit{Range{{l1, c1}, {l2, c2}}, std::move(text)};
  };
  struct Case {
    TextEdit edit;
    std::optional<TextEdit> expected;
  };
  const Case cases[] = {
      {at(0, 0, 0, 0, "use std::fmt;\n"), at(2, 0, 2, 0, "use std::fmt;\n")},
      {at(0, 0, 0, 0, "\n\n\nuse std::fmt;\n\n"), at(2, 0, 2, 0, "use std::fmt;\n")},
      {at(0, 4, 0, 4, "use a;"), at(2, 0, 2, 0, "use a;\n")},    // anywhere on the prelude line
      {at(0, 0, 0, 0, "\n\n"), std::nullopt},                    // nothing but line feeds
      {at(0, 0, 0, 3, "x"), std::nullopt},                       // replaces part of the prelude
      {at(2, 0, 2, 0, "use b;\n"), at(2, 0, 2, 0, "use b;\n")},  // among the header lines
      {at(6, 1, 6, 1, "z"), at(5, 1, 5, 1, "z")},                // below the header: as it is
      {at(3, 0, 3, 3, "let"), at(2, 0, 2, 3, "let")},
      {at(9, 0, 9, 0, "z"), std::nullopt},  // below the script
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_script_text_edit(c.edit, doc), c.expected)
        << c.edit.range.start.line << ":" << c.edit.range.start.character << " " << c.edit.new_text;
  }
}

TEST(ReadCompletionItem, CarriesTheOtherMembers) {
  const auto doc = document("x\n", 1, 0);
  // The delimiter j is needed because the JSON holds a parenthesis followed by a quote, which
  // would end a plain raw string.
  const auto c = read_completion_item(Json::parse(R"j({
    "label":"f","kind":3,"detail":"fn f()","documentation":{"kind":"markdown","value":"Docs"},
    "deprecated":false,"tags":[1],"preselect":true,"sortText":"0","filterText":"ff",
    "additionalTextEdits":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"use f;\n"},
                           {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":2}},"newText":"x"}],
    "labelDetails":{"detail":"()","description":"mod"},"commitCharacters":["("],"data":null})j"),
                                      doc, 0, 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->detail, "fn f()");
  EXPECT_EQ(c->documentation, "Docs");
  // Tag 1 marks the item deprecated although its deprecated member says false.
  EXPECT_TRUE(c->deprecated);
  EXPECT_TRUE(c->preselect);
  EXPECT_EQ(c->sort_text, "0");
  EXPECT_EQ(c->filter_text, "ff");
  ASSERT_EQ(c->additional_edits.size(), 1u);  // the second replaces the prelude and is dropped alone
  EXPECT_EQ(c->additional_edits[0], (TextEdit{Range{{0, 0}, {0, 0}}, "use f;\n"}));
  EXPECT_EQ(c->label_details.detail, "()");
  EXPECT_EQ(c->label_details.description, "mod");
  EXPECT_EQ(c->commit_characters, std::vector<std::string>{"("});
  // The whole item is kept, not data alone; an item without data, as in the first test, keeps
  // none.
  ASSERT_TRUE(c->raw_item);  // "data" is there, even as null
  EXPECT_EQ((*c->raw_item)["label"], "f");
  const auto only_tag_2 =
      read_completion_item(Json::parse(R"({"label":"f","tags":[2],"documentation":""})"), doc, 0, 1);
  EXPECT_FALSE(only_tag_2->deprecated);
  // Empty documentation stays an empty string and is not treated as absent.
  EXPECT_EQ(only_tag_2->documentation, "");
}

TEST(AsLineBlock, TrimsLineFeedsAndEndsWithOne) {
  // Only line feeds are trimmed: the carriage return stays, and one line feed is put back after
  // it. Blank lines inside the text survive, and a text of nothing but line feeds gives nullopt.
  EXPECT_EQ(as_line_block("\n\nuse a;\r\n\n"), "use a;\r\n");
  EXPECT_EQ(as_line_block("a\n\nb"), "a\n\nb\n");
  EXPECT_EQ(as_line_block("\n\n"), std::nullopt);
  EXPECT_EQ(as_line_block(""), std::nullopt);
}

}  // namespace
}  // namespace zephrin::lsp
