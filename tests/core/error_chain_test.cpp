/*
 * Pins the exact text format_error_chain gives: the error alone without causes, else "Caused by:"
 * and the causes, numbered from two up.
 */
#include "core/error_chain.h"

#include <gtest/gtest.h>

namespace zephrin::core {
namespace {

TEST(ErrorChain, CausesAreIndentedOrNumbered) {
  struct Case {
    ErrorChain error;
    std::string expected;
  };
  // Later lines of a cause align under its first: four spaces unnumbered, seven after "    0: ".
  const std::vector<Case> cases = {
      {{"cancelled", {}}, "cancelled"},
      {{"reading a.rs", {"No such file or directory (os error 2)"}},
       "reading a.rs\n\nCaused by:\n    No such file or directory (os error 2)"},
      {{"outer", {"middle", "inner"}}, "outer\n\nCaused by:\n    0: middle\n    1: inner"},
      {{"outer", {"two\nlines"}}, "outer\n\nCaused by:\n    two\n    lines"},
      {{"outer", {"a\nb", "c"}}, "outer\n\nCaused by:\n    0: a\n       b\n    1: c"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_error_chain(c.error), c.expected);
}

TEST(ErrorChain, NumbersAreRightAlignedInFiveColumns) {
  ErrorChain error{"top", {}};
  // Eleven causes are the fewest that reach a two-digit index, 10, where padding shrinks from four
  // spaces to three.
  for (int i = 0; i < 11; ++i) error.causes.push_back("c" + std::to_string(i));
  const std::string text = format_error_chain(error);
  EXPECT_NE(text.find("\n    9: c9\n   10: c10"), std::string::npos) << text;
}

}  // namespace
}  // namespace zephrin::core
