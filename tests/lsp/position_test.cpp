#include "lsp/position.h"

#include <gtest/gtest.h>

#include "tests/lsp/lsp_test_support.h"

#include <memory>
#include <string>

namespace zephrin::lsp {
namespace {

using test::text_of;

/// A generated wrapper: a prelude line, then `script`.
WrapperDocument wrapper(const std::string& script, std::uint32_t script_lines, bool utf16) {
  return build_wrapper_document(script_lines, utf16, text_of("// prelude\n" + script));
}

const std::string kEmojiLine =
    "a\xF0\x9F\x98\x80"
    "b";  // a, U+1F600 (4 bytes, 2 units), b

TEST(Utf8ColumnOf, CountsCharactersAsTheirBytes) {
  struct Case {
    std::string text;
    std::uint32_t line, column, expected;
  };
  const Case cases[] = {
      {"h\xC3\xA9llo", 1, 3, 3},  // h is 1 byte, é is 2
      {"h\xC3\xA9llo", 1, 1, 0},  {"h\xC3\xA9llo", 1, 0, 0},
      {"h\xC3\xA9llo", 1, 99, 6},                             // past the line's end: its byte length
      {"h\xC3\xA9llo", 0, 3, 3},                              // line 0 reads the first line
      {"h\xC3\xA9llo", 2, 3, 0},                              // past the text's end
      {"ab\r\ncd\r\n", 1, 9, 2},                              // CR LF is a line end
      {"ab\r\ncd\r\n", 2, 9, 2},  {"ab\r\ncd\r\n", 3, 9, 0},  // a final line feed starts no line
      {"ab\r", 1, 9, 3},                                      // a CR without a line feed stays
      {kEmojiLine, 1, 3, 5},                                  // a 4-byte character is one column
      {kEmojiLine, 1, 4, 6},      {"", 1, 5, 0},
      {"x\n\ny", 2, 5, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_column_of(c.text, c.line, c.column), c.expected)
        << testing::PrintToString(c.text) << " " << c.line << ":" << c.column;
}

TEST(ToWrapperPosition, ConvertsByteColumnsToTheServersUnits) {
  struct Case {
    bool utf16;
    std::uint32_t column, expected;
  };
  const Case cases[] = {
      {true, 0, 0},  {true, 1, 1},    {true, 2, 1}, {true, 3, 1},  // inside the 4-byte character: its start
      {true, 5, 3},  {true, 6, 4},    {true, 9, 7},                // past the end: one unit per byte
      {false, 3, 3}, {false, 99, 99},                              // UTF-8: untouched, even past the end
  };
  for (const auto& c : cases) {
    const auto document = wrapper(kEmojiLine + "\n", 1, c.utf16);
    const auto params = to_wrapper_position("file:///s.rs", document, 0, c.column);
    EXPECT_EQ(params["position"]["character"], c.expected) << c.utf16 << " " << c.column;
    EXPECT_EQ(params["position"]["line"], 1);
  }
  const auto params = to_wrapper_position("file:///s.rs", wrapper("x\n", 1, false), 0, 0);
  EXPECT_EQ(params.dump(), R"({"textDocument":{"uri":"file:///s.rs"},"position":{"line":1,"character":0}})");
}

TEST(ToWrapperPosition, LineBelowTheScriptGoesToTheEndOfItsLastLine) {
  const auto document = wrapper("one\ntwo\nthree", 3, true);
  const auto params = to_wrapper_position("u", document, 10, 0);
  EXPECT_EQ(params["position"]["line"], 3);
  EXPECT_EQ(params["position"]["character"], 5);
  const auto empty = wrapper("", 0, false);
  EXPECT_EQ(to_wrapper_position("u", empty, 7, 4)["position"]["line"], 1);  // every line goes to line_offset
}

TEST(ToScriptPosition, MapsBackWithinTheScriptOnly) {
  struct Case {
    bool utf16;
    std::uint32_t line, character;
    std::optional<Position> expected;
  };
  const Case cases[] = {
      {true, 1, 2, Position{0, 1}},  // between the two units of the pair: the character's start
      {true, 1, 3, Position{0, 5}},   {true, 1, 9, Position{0, 6}},   // held to the line's length
      {true, 1, 1, Position{0, 1}},   {false, 1, 3, Position{0, 3}},  // UTF-8: inside a character stays
      {false, 1, 99, Position{0, 6}}, {false, 0, 0, std::nullopt},    // the prelude
      {false, 2, 0, std::nullopt},                                    // below the script
  };
  for (const auto& c : cases) {
    const auto document = wrapper(kEmojiLine + "\nnot script", 1, c.utf16);
    EXPECT_EQ(to_script_position(document, c.line, c.character), c.expected)
        << c.utf16 << " " << c.line << ":" << c.character;
  }
}

TEST(ToScriptRange, ClampsToTheScriptAndDropsWhatLiesOutside) {
  const auto document = wrapper("hello world\nsecond\n", 2, false);
  struct Case {
    Range in;
    std::optional<Range> expected;
  };
  const Case cases[] = {
      {{{0, 0}, {1, 5}}, Range{{0, 0}, {0, 5}}},  // starts on the prelude
      {{{0, 0}, {0, 4}}, std::nullopt},           // wholly on the prelude
      {{{3, 0}, {3, 1}}, std::nullopt},           // after the last script line
      {{{2, 1}, {9, 9}}, Range{{1, 1}, {1, 6}}},  // runs past the end of the script
      {{{1, 5}, {1, 2}}, Range{{0, 5}, {0, 5}}},  // end before start collapses
      {{{1, 2}, {2, 3}}, Range{{0, 2}, {1, 3}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_script_range(document, c.in), c.expected)
        << c.in.start.line << ":" << c.in.start.character << "-" << c.in.end.line << ":" << c.in.end.character;
}

TEST(WrapperLineText, StripsLineEndsAndStaysInTheTable) {
  const auto document = build_wrapper_document(1, false, text_of("x\r\r\nlast\n"));
  EXPECT_EQ(wrapper_line_text(document, 0), "x");
  EXPECT_EQ(wrapper_line_text(document, 1), "last");
  EXPECT_EQ(wrapper_line_text(document, 2), "");  // after the final line feed
  EXPECT_EQ(wrapper_line_text(document, 3), "");  // past the table
  EXPECT_EQ(document.line_starts, (std::vector<std::size_t>{0, 4, 9}));
  EXPECT_EQ(build_wrapper_document(0, false, text_of("")).line_starts, (std::vector<std::size_t>{0}));
}

TEST(BuildWrapperDocument, FindsTheGeneratedMainInTheServersUnits) {
  const std::string signature = "fn main() -> ::std::result::Result<(), ::std::boxed::Box<dyn ::std::error::Error>> {";
  const auto text = text_of("use x;\n/* \xC3\xA9\xF0\x9F\x98\x80 */ " + signature + "\n}\n");
  // The signature starts at byte 13 (4 + 2 + 4 + 3): "main" at 16; in UTF-16 units 13 - 3 = 10, so 13.
  EXPECT_EQ(build_wrapper_document(1, false, text).main_name, (Position{1, 16}));
  EXPECT_EQ(build_wrapper_document(1, true, text).main_name, (Position{1, 13}));
  EXPECT_FALSE(build_wrapper_document(1, false, text_of("fn main() {}")).main_name);
}

TEST(MakeWrapperDocument, PlainTextMapsLineForLine) {
  WrapperSource source{text_of("a\nb\n"), 2, 1, true};
  const auto plain = make_wrapper_document(source, false);
  EXPECT_EQ(plain.line_offset, 0u);
  EXPECT_EQ(plain.header_lines, 1u);
  EXPECT_FALSE(plain.main_name);
  EXPECT_EQ(to_script_position(plain, 1, 0), (Position{1, 0}));
  source.plain = false;
  const auto generated = make_wrapper_document(source, true);
  EXPECT_EQ(generated.line_offset, 1u);
  EXPECT_TRUE(generated.utf16);
  EXPECT_EQ(generated.text, source.text);  // shared, not copied
}

}  // namespace
}  // namespace zephrin::lsp
