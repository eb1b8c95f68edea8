// Header reading beyond the golden table: the error display, split_lines and the order of entries.
#include "core/script/header.h"

#include <gtest/gtest.h>

namespace zephrin::core {
namespace {

TEST(HeaderError, DisplaysLineThenMessage) {
  EXPECT_EQ((HeaderError{"the ```cargo block in the header is not closed", 3}).text(),
            "line 3: the ```cargo block in the header is not closed");
}

TEST(ScriptHeader, EntriesComeBackInAscendingNameOrder) {
  auto header = parse_script_header(
      "//! ```cargo\n//! [dependencies]\n//! zeta = \"1\"\n//! Beta = \"3\"\n//! alpha = \"2\"\n//! ```\n");
  ASSERT_TRUE(header.has_value()) << header.error().text();
  std::vector<std::string> names;
  for (const auto& [key, value] : header->dependencies) names.emplace_back(key.str());
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "zeta"}));  // byte order
}

TEST(ScriptHeader, CargoBlockIsReadAsToml11) {
  auto header = parse_script_header(
      "//! ```cargo\n//! [dependencies]\n//! rand = {\n//!   version = \"0.8\",\n//!   features = "
      "[\"small_rng\"],\n//! }\n"
      "//! ```\nfn main() {}\n");
  ASSERT_TRUE(header.has_value()) << header.error().text();
  EXPECT_EQ(header->dependencies["rand"]["version"].value<std::string>(), "0.8");

  // What toml++ reads beyond 1.1 is refused at its line.
  auto hex = parse_script_header("//! ```cargo\n//! [dependencies]\n//! ok = \"1\"\n//! x = { f = 0x1p3 }\n//! ```\n");
  ASSERT_FALSE(hex.has_value());
  EXPECT_EQ(hex.error().line, 4u);
  EXPECT_TRUE(hex.error().message.starts_with("cargo header: ")) << hex.error().message;
}

// Malformed headers that reach toml++'s internal checks: its asserts on a table name that starts
// with a dot (on where NDEBUG is not, as in the sanitizer build), and its Unicode tables' unreachable
// point for a non-white-space code point where white space may stand. Each is an error at its line.
TEST(ScriptHeader, MalformedTomlReachingTomlppChecksIsAnErrorAtItsLine) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"//! ```cargo\n//! [.dependencies]\n//! ```\n", 2},
      {"//! ```cargo\n//! [dependencies]\n//! a = \"1\"\n//! [[ .bin]]\n//! ```\n", 4},
      {"//! ```cargo\n//! [dependencies]\n//! a = \"1\" é\n//! ```\n", 3},
      {"//! ```cargo\n//! [dependencies]\n//! a = \"1\"\n//! b = \"2\" α\n//! ```\n", 4},
      {"//! ```cargo\n//! [package]\n//! edition = \"2021\"あ\n//! ```\n", 3},
  };
  for (const auto& [script, line] : cases) {
    auto header = parse_script_header(script);
    ASSERT_FALSE(header.has_value()) << script;
    EXPECT_EQ(header.error().line, line) << script;
    EXPECT_TRUE(header.error().message.starts_with("cargo header: ")) << header.error().message;
  }
}

TEST(SplitLines, KeepsTheListedLinesWithTheirCarriageReturns) {
  const std::string_view text = "#!/bin/x\r\n//! a\n//! ```\nlet x = 1;\n";
  EXPECT_EQ(split_lines(text, {1, 2, 3}), (std::vector<ScriptLine>{{1, "#!/bin/x\r"}, {2, "//! a"}, {3, "//! ```"}}));
  EXPECT_TRUE(split_lines(text, {}).empty());
  EXPECT_EQ(split_lines("a\n\nb", {2, 3}), (std::vector<ScriptLine>{{2, ""}, {3, "b"}}));
  EXPECT_EQ(split_lines("only", {1, 5}), (std::vector<ScriptLine>{{1, "only"}}));
}

TEST(ScriptLineNumber, Saturates) {
  EXPECT_EQ(script_line_number(0), 1u);
  EXPECT_EQ(script_line_number(4'294'967'294u), 4'294'967'295u);
  EXPECT_EQ(script_line_number(4'294'967'295u), 4'294'967'295u);
  EXPECT_EQ(script_line_number(std::size_t{1} << 40), 4'294'967'295u);
}

}  // namespace
}  // namespace zephrin::core

namespace zephrin::core {
namespace {

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']');
}

// The reader's own recursion is bounded before it starts: values nested deeper than 32 levels are
// refused at their line; brackets inside strings and comments do not count.
TEST(ScriptHeader, NestingIsBounded) {
  const std::string head = "#!/bin/z\n//! ```cargo\n//! [dependencies]\n//! ok = \"1\"\n";
  auto deep_ok = parse_script_header(head + "//! a = " + nested(32) + "\n//! ```\n");
  ASSERT_TRUE(deep_ok.has_value()) << deep_ok.error().text();
  EXPECT_TRUE(deep_ok->dependencies.contains("a"));

  auto too_deep = parse_script_header(head + "//! a = " + nested(33) + "\n//! ```\n");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), (HeaderError{"cargo header: arrays and inline tables nest deeper than 32 levels", 5}));

  const std::string brackets(40, '[');
  auto quoted = parse_script_header(head + "//! b = \"" + brackets + "\" # " + brackets + "\n//! c = '" + brackets +
                                    "'\n//! d = \"\"\"\n//! x" + brackets + "\\\"\"\"\"\"\n//! e = '''" + brackets +
                                    "'''\n//! ```\n");
  ASSERT_TRUE(quoted.has_value()) << quoted.error().text();
  EXPECT_EQ(quoted->dependencies["b"].value<std::string>(), brackets);
  EXPECT_EQ(quoted->dependencies["d"].value<std::string>(), "x" + brackets + "\"\"");
  EXPECT_EQ(quoted->dependency_lines, (std::pair<std::uint32_t, std::uint32_t>{3, 9}));
}

}  // namespace
}  // namespace zephrin::core
