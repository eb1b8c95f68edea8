// The one rewriter of line references: which matches it rewrites, how it reads the line, and what
// it keeps of the column and of the text before the path.
#include "core/diagnostics/line_references.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>

namespace zephrin::core {
namespace {

const re2::RE2& source_reference() {
  static const re2::RE2 re(R"((?P<lead>[^ :]*?)src/(?P<file>[a-z]+)\.rs:(?P<line>[0-9]+)(?::(?P<column>[0-9]+))?)");
  return re;
}

// Lines from 90 on stand for generated code; 0 is what an unreadable number reads as.
std::optional<std::uint32_t> one_down(std::uint32_t line) {
  if (line == 0 || line >= 90) return std::nullopt;
  return line - 1;
}

TEST(RewriteLineReferences, RewritesTheReferencesOfItsFileByTheCallersRule) {
  struct Case {
    const char* what;
    std::string in;
    std::string kept;     // GeneratedColumn::Kept
    std::string dropped;  // GeneratedColumn::Dropped
  };
  const std::string esc = "\x1b";
  const Case cases[] = {
      {"line and column", "at src/abc.rs:3:7 here", "at script.rs:2:7 here", "at script.rs:2:7 here"},
      {"line alone, folders dropped", "/w/x/src/abc.rs:3\n", "script.rs:2\n", "script.rs:2\n"},
      {"another file", "src/other.rs:3:7", "src/other.rs:3:7", "src/other.rs:3:7"},
      {"generated code", "src/abc.rs:95:2 src/abc.rs:95", "script.rs:(generated code):2 script.rs:(generated code)",
       "script.rs:(generated code) script.rs:(generated code)"},
      {"a number past 32 bits reads as 0", "src/abc.rs:4294967297:1", "script.rs:(generated code):1",
       "script.rs:(generated code)"},
      {"colour codes before the path stay", esc + "[1m/w/" + esc + "[0msrc/abc.rs:3:1",
       esc + "[1m" + esc + "[0mscript.rs:2:1", esc + "[1m" + esc + "[0mscript.rs:2:1"},
      {"a reference without digits is text", "src/abc.rs:src/abc.rs:5", "src/abc.rs:script.rs:4",
       "src/abc.rs:script.rs:4"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rewrite_line_references(c.in, LineReferences{source_reference(), "abc", "script.rs", one_down}), c.kept);
    EXPECT_EQ(rewrite_line_references(
                  c.in, LineReferences{source_reference(), "abc", "script.rs", one_down, GeneratedColumn::Dropped}),
              c.dropped);
  }
}

TEST(RewriteLineReferences, WithoutAFileGroupEveryMatchIsRewritten) {
  // A line group that takes no part reads as 0, like a number past 32 bits.
  static const re2::RE2 reference(R"(ref:(?:[0-9]{3,}|(?P<line>[0-9]{1,2})))");
  const auto same = [](std::uint32_t line) { return line; };
  EXPECT_EQ(rewrite_line_references("ref:5 ref:05:9 ref:123 ref:x myref:7", LineReferences{reference, {}, "r", same}),
            "r:5 r:5:9 r:0 ref:x myr:7");
  static const re2::RE2 wide(R"(n:(?P<line>[0-9]+))");
  EXPECT_EQ(rewrite_line_references("n:4294967295 n:4294967296 n:0007", LineReferences{wide, {}, "n", same}),
            "n:4294967295 n:0 n:7");
}

}  // namespace
}  // namespace zephrin::core
