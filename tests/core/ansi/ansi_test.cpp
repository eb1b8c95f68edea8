/*
 * Runs strings with terminal escape sequences through the parser and the stripper and checks the
 * styled spans and the plain text they give. The helpers at the top build colours and styles, and
 * describe turns spans into readable text for failure messages. The first table covers where
 * sequences begin and end, the next two how style parameters change a style, from the default and
 * from a coloured start. Stripped text is checked beside the parsed spans, so both functions have
 * to agree on which bytes belong to a sequence.
 */
#include "core/ansi/ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephrin::core {
namespace {

using Color = AnsiColor;

Color basic(std::uint8_t i) { return Color{Color::Basic{i}}; }
Color palette(std::uint8_t i) { return Color{Color::Palette{i}}; }
Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{Color::Rgb{r, g, b}}; }

AnsiStyle plain() { return {}; }
// Members that are not named keep their defaults, so each of these styles differs from plain() in
// one property.
AnsiStyle bold() { return {.bold = true}; }
AnsiStyle fg(Color c) { return {.fg = c}; }
AnsiStyle bg(Color c) { return {.bg = c}; }

// One span reads like [error|B fg=palette(9) bg=-], where "-" means that no colour is set, which
// is different from colour 0.
std::string describe(const std::vector<StyledSpan>& spans) {
  std::string out;
  for (const auto& s : spans) {
    out += "[" + s.text + "|";
    if (s.style.bold) out += "B";
    if (s.style.italic) out += "I";
    if (s.style.underline) out += "U";
    for (const auto* c : {&s.style.fg, &s.style.bg}) {
      // The loop runs over the addresses of the two members, so comparing pointers tells which one
      // it is at, even when both hold the same colour.
      out += c == &s.style.fg ? " fg=" : " bg=";
      if (!c->has_value()) {
        out += "-";
        continue;
      }
      const auto& v = (*c)->value;
      if (auto* b = std::get_if<Color::Basic>(&v)) out += "basic(" + std::to_string(b->index) + ")";
      if (auto* p = std::get_if<Color::Palette>(&v)) out += "palette(" + std::to_string(p->index) + ")";
      if (auto* r = std::get_if<Color::Rgb>(&v))
        out += "rgb(" + std::to_string(r->r) + "," + std::to_string(r->g) + "," + std::to_string(r->b) + ")";
    }
    out += "]";
  }
  return out;
}

struct Case {
  const char* label;
  std::string input;
  std::vector<StyledSpan> spans;
};

// Besides comparing the spans, this checks two rules that hold for whatever input is given:
// stripping yields the joined span texts, and spans are never empty nor equal in style to the one
// before. Neighbours with the same style must have been merged.
void check(const Case& c) {
  const auto spans = parse_ansi(c.input);
  EXPECT_EQ(spans, c.spans) << c.label << "\n  got:  " << describe(spans) << "\n  want: " << describe(c.spans);
  std::string joined;
  // The text is joined from the expected spans, not the parsed ones, so a fault in the parser
  // cannot hide one in the stripper.
  for (const auto& s : c.spans) joined += s.text;
  EXPECT_EQ(strip_ansi(c.input), joined) << c.label;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_FALSE(spans[i].text.empty()) << c.label;
    if (i > 0) {
      EXPECT_NE(spans[i].style, spans[i - 1].style) << c.label;
    }
  }
}

TEST(ParseAnsi, SequencesAndTheirSpans) {
  // A sequence cut off by the end of the input is dropped, with the text before it kept. An OSC
  // ends at BEL or at ESC backslash; another character after ESC leaves it open, so "b" is
  // swallowed up to the BEL. Outside OSC and CSI, ESC takes one character with it: both bytes of
  // \xc3\xa9, but a single byte if that is invalid. Some literals are split in two because a hex
  // escape would otherwise take the following "7" or "b" as another digit.
  const Case cases[] = {
      {"empty input", "", {}},
      {"no escapes", "plain\ttext\r\n\b\x07", {{"plain\ttext\r\n\b\x07", plain()}}},
      {"colour and reset", "a\x1b[31mb\x1b[0mc", {{"a", plain()}, {"b", fg(basic(1))}, {"c", plain()}}},
      {"reset without a change merges", "x\x1b[0my", {{"xy", plain()}}},
      {"same style twice, empty flush", "\x1b[1m\x1b[1mx", {{"x", bold()}}},
      {"style back to the one before merges",
       "\x1b[1ma\x1b[22mb\x1b[1mc",
       {{"a", bold()}, {"b", plain()}, {"c", bold()}}},
      {"other CSI is dropped without a flush", "x\x1b[2Ky", {{"xy", plain()}}},
      // 'x' is a final character, so the sequence ends there and is not a style.
      {"letter ends a CSI", "\x1b[31mr\x1b[xmz", {{"rmz", fg(basic(1))}}},
      {"CSI inside a style", "\x1b[32mx\x1b[1;2Hy", {{"xy", fg(basic(2))}}},
      {"OSC with BEL", "\x1b]0;title\x07text", {{"text", plain()}}},
      {"OSC hyperlink with ST", "\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\", {{"link", plain()}}},
      {"ESC inside OSC then BEL",
       "\x1b]0;a\x1b"
       "b\x07z",
       {{"z", plain()}}},
      {"ESC ESC backslash inside OSC", "\x1b]0;a\x1b\x1b\\z", {{"z", plain()}}},
      {"ESC then BEL inside OSC", "\x1b]0;a\x1b\x07z", {{"z", plain()}}},
      {"ends in ESC", "text\x1b", {{"text", plain()}}},
      {"ends inside CSI", "text\x1b[31", {{"text", plain()}}},
      {"ends inside CSI after a style", "\x1b[1mbold\x1b[3", {{"bold", bold()}}},
      {"ends inside OSC", "text\x1b]0;title", {{"text", plain()}}},
      {"ends inside OSC after ESC", "text\x1b]0;title\x1b", {{"text", plain()}}},
      {"ESC ( B", "\x1b(B", {{"B", plain()}}},
      {"ESC and one other character",
       "a\x1b"
       "7b\x1b=c",
       {{"abc", plain()}}},
      {"ESC and a multi-byte character", "a\x1b\xc3\xa9z", {{"az", plain()}}},
      {"multi-byte text around escapes",
       "\xc3\xa9\x1b[31m\xe2\x82\xac\xf0\x9f\xa6\x80\x1b[0m\xe6\x97\xa5",
       {{"\xc3\xa9", plain()}, {"\xe2\x82\xac\xf0\x9f\xa6\x80", fg(basic(1))}, {"\xe6\x97\xa5", plain()}}},
      {"invalid UTF-8 passes through",
       "\xff\xc3(\x1b[1m\x80\xed\xa0\x80",
       {{"\xff\xc3(", plain()}, {"\x80\xed\xa0\x80", bold()}}},
      {"ESC and an invalid byte drops one byte", "\x1b\xff\x80z", {{"\x80z", plain()}}},
      {"cargo error line",
       "\x1b[0m\x1b[1m\x1b[38;5;9merror\x1b[0m\x1b[0m\x1b[1m: x\x1b[0m",
       {{"error", AnsiStyle{.bold = true, .fg = palette(9)}}, {": x", bold()}}},
  };
  for (const auto& c : cases) check(c);
}

// Codes 30 to 37 give basic colours 0 to 7 and 90 to 97 give 8 to 15; 40 and 100 start the same
// ranges for the background. After 38 or 48, a 5 takes one palette index and a 2 takes three
// components. A number above 255 reads as 0 there, so 300 gives palette(0), and missing components
// are 0 too. Codes after a complete colour apply on their own: "38;5;9;4" also underlines.
TEST(ParseAnsi, SgrParameters) {
  struct Sgr {
    const char* params;
    AnsiStyle style;  // style of "x" after "\x1b[{params}m" from the default style
  };
  const Sgr cases[] = {
      {"1", bold()},
      {"3", {.italic = true}},
      {"4", {.underline = true}},
      {"1;3;4", {.bold = true, .italic = true, .underline = true}},
      {"1;3;4;22;23;24", plain()},
      {"30", fg(basic(0))},
      {"37", fg(basic(7))},
      {"40", bg(basic(0))},
      {"47", bg(basic(7))},
      {"90", fg(basic(8))},
      {"91", fg(basic(9))},
      {"97", fg(basic(15))},
      {"100", bg(basic(8))},
      {"101", bg(basic(9))},
      {"107", bg(basic(15))},
      {"31;39", plain()},
      {"41;49", plain()},
      {"2;5;7;9;38;5", plain()},
      {"+1", bold()},
      {"001", bold()},
      {"1;+", plain()},  // a lone sign reads as 0, a reset
      {"38;5;196", fg(palette(196))},
      {"38;5;300", fg(palette(0))},
      {"48;5;255", bg(palette(255))},
      {"38;5;+7", fg(palette(7))},
      {"38;2;10;20;30", fg(rgb(10, 20, 30))},
      {"38;2;10;20", fg(rgb(10, 20, 0))},
      {"38;2", fg(rgb(0, 0, 0))},
      {"48;2;256;1;999", bg(rgb(0, 1, 0))},
      {"38;2;1;2;3;1", {.bold = true, .fg = rgb(1, 2, 3)}},
      {"38;5;9;4", {.underline = true, .fg = palette(9)}},
      {"38;7;1", bold()},
      {"38;4", {.underline = true}},
      {"38;0", plain()},
      {"38", plain()},
      {"38;1", bold()},  // 1 after 38 is applied as a code of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // The single letter after the sequence carries the resulting style. Without it there would be
    // no span to look at, as a style alone produces none.
    const auto spans = parse_ansi(std::string("\x1b[") + c.params + "mx");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "x");
    EXPECT_EQ(spans[0].style, c.style) << describe(spans);
  }
}

TEST(ParseAnsi, ParametersThatClearAColourOrReset) {
  // From a styled start: bold, red on green; each sequence then decides what is left.
  const std::string start = "\x1b[1;31;42m";
  // The style that `start` produces; cases that change nothing must end with it.
  const AnsiStyle styled{.bold = true, .fg = basic(1), .bg = basic(2)};
  struct Sgr {
    const char* params;
    AnsiStyle style;
  };
  // Parameters are read as 16-bit numbers: 65535 fits and is an unknown code, so it is ignored,
  // while 65536 does not fit and counts as 0, a reset. Empty or malformed parameters count as 0 as
  // well, which is why ";1" resets first and then sets bold, and "1;" ends plain. An incomplete 38
  // or 48 clears its own colour and leaves the rest, but "48;5;" has an empty index and selects
  // palette(0).
  const Sgr cases[] = {
      {"", plain()},
      {"0", plain()},
      {"99999", plain()},
      {"65536", plain()},
      {"65535", styled},
      {"-1", plain()},
      {"?1", plain()},
      {"1:2", plain()},
      {"1 ", plain()},
      {"+", plain()},
      {";1", bold()},
      {"1;", plain()},
      {"48;5", {.bold = true, .fg = basic(1)}},
      {"48;5;", {.bold = true, .fg = basic(1), .bg = palette(0)}},
      {"38;5;1;0", plain()},
      {"38", {.bold = true, .bg = basic(2)}},
      {"38;5", {.bold = true, .bg = basic(2)}},
      {"38;5;0;48", {.bold = true, .fg = palette(0)}},
      {"00000000000000000001", styled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const auto spans = parse_ansi(start + "a\x1b[" + c.params + "mx");
    ASSERT_FALSE(spans.empty());
    // The last span is the one to check, because the number varies: if the style changes, "a" and
    // "x" are two spans, and if it stays the same they merge into one.
    EXPECT_EQ(spans.back().style, c.style) << describe(spans);
    EXPECT_EQ(strip_ansi(start + "a\x1b[" + c.params + "mx"), "ax");
  }
}

// Line ends, tabs and the invalid byte \xff must pass through, as the stripper removes escape
// sequences and not control characters in general.
TEST(StripAnsi, TextWithoutEscapesComesBackUnchanged) {
  const std::string texts[] = {"", "abc", "line\r\nnext\n", "tab\there", "caf\xc3\xa9 \xff"};
  for (const auto& t : texts) EXPECT_EQ(strip_ansi(t), t);
}

}  // namespace
}  // namespace zephrin::core
