#include "core/cargo/cargo_stderr_keeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephrin::core {
namespace {

// Small bounds, so that every case shows its edges: 20 bytes of first lines, 40 of cargo's own lines
// (20 of them warnings), and at least the 60 that leaves for the last lines and the longest line.
constexpr CargoStderrBounds kSmall{.total = 120, .head = 20, .own_lines = 40};

/// Lines "line 0004" and so on, of ten bytes each.
std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) {
    const std::string number = std::to_string(i);
    text += "line " + std::string(4 - number.size(), '0') + number + "\n";
  }
  return text;
}

std::string left_out(int count) {
  return "(cargo wrote more than 120 bytes of errors; " + std::to_string(count) + " lines are left out here)\n";
}

std::string left_out_but_own(int count, int own) {
  return "(cargo wrote more than 120 bytes of errors; " + std::to_string(count) + " lines are left out here, but for " +
         std::to_string(own) + " error and warning lines of cargo's own that follow)\n";
}

const std::string kOwnEnd = "(the last lines that cargo wrote follow)\n";

// What is kept does not hang on how the text arrives: in one piece, byte by byte, or in pieces that
// cut lines and characters anywhere.
TEST(CargoStderrKeeper, KeepsTheFirstLinesCargosOwnLinesAndTheLastLinesWhole) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
    bool left_out;
  };
  const std::string euro = "\xE2\x82\xAC";
  const std::string red_error = "\x1b[91merror\x1b[0m: x\n";
  const std::vector<Case> cases = {
      {"nothing", "", "", false},
      {"a few lines", "   Compiling s\nerror: x\n", "   Compiling s\nerror: x\n", false},
      {"exactly the bound", lines(0, 12), lines(0, 12), false},
      {"no line feed at the end", lines(0, 11) + "last", lines(0, 11) + "last", false},
      // One byte more drops the third line, the first after the head.
      {"a byte past the bound", lines(0, 12) + "\n", lines(0, 2) + left_out(1) + lines(3, 12) + "\n", true},
      {"a flood", "error: hd\n" + lines(1, 500), "error: hd\nline 0001\n" + left_out(488) + lines(490, 500), true},
      // The error line in the middle (coloured, as cargo writes it with colours on) is kept; the
      // build script's output that cargo relays, indented, is not cargo's own.
      {"cargo's own lines in the middle",
       lines(0, 2) + "  error: bs\n" + red_error + lines(4, 8) + "warning:w\n" + lines(9, 30),
       lines(0, 2) + left_out_but_own(19, 2) + red_error + "warning:w\n" + kOwnEnd + lines(23, 30), true},
      // Warnings take half the room, so the errors after them still fit; an error past the room
      // does not.
      {"warnings leave room for errors",
       lines(0, 2) + "warning:1\nwarning:2\nwarning:3\nerror: e1\nerror: e2\nerror: e3\n" + lines(8, 30),
       lines(0, 2) + left_out_but_own(18, 4) + "warning:1\nwarning:2\nerror: e1\nerror: e2\n" + kOwnEnd + lines(24, 30),
       true},
      {"a line as long as the room", std::string(60, 'x') + "\n", std::string(60, 'x') + "\n", false},
      {"a line a byte too long", std::string(61, 'x') + "\nend\n",
       std::string(60, 'x') + " (the rest of this line, 1 byte, is left out)\nend\n", true},
      // The room ends inside the euro sign: it goes whole, and is counted.
      {"a long line cut between characters", std::string(58, 'x') + euro + "yy",
       std::string(58, 'x') + " (the rest of this line, 5 bytes, is left out)", true},
      // The first line does not fit the head: none is kept before the mark.
      {"a long first line", std::string(50, 'x') + "\n" + lines(1, 8), left_out(1) + lines(1, 8), true},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, c.text.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      CargoStderrKeeper keeper(kSmall);
      for (std::size_t at = 0; at < c.text.size(); at += std::max<std::size_t>(piece, 1))
        keeper.append(std::string_view(c.text).substr(at, piece));
      EXPECT_EQ(keeper.left_out(), c.left_out);
      EXPECT_EQ(keeper.take(), c.kept);
      EXPECT_FALSE(keeper.left_out());
      EXPECT_EQ(keeper.take(), "");
    }
  }
}

// At cargo's own bound: a build script's 20 MB behind cargo's error line, line by line as a run
// hands them on, keeps that line, the mark, and whole lines to the end within the bound.
TEST(CargoStderrKeeper, KeepsCargosErrorLineBeforeAFloodAtItsBound) {
  const std::string noise = "  noise from the build script, written to fill cargo's standard error\n";
  CargoStderrKeeper keeper;
  keeper.append("   Compiling flood v0.1.0\n");
  keeper.append("error: failed to run custom build command for `flood v0.1.0`\n");
  std::size_t written = 0;
  while (written < 20'000'000) {
    keeper.append(std::string_view(noise).substr(0, noise.size() - 1));
    keeper.append("\n");
    written += noise.size();
  }
  keeper.append("error: the last line\n");
  ASSERT_TRUE(keeper.left_out());
  const std::string kept = keeper.take();
  EXPECT_LE(kept.size(), kMaxCargoStderrBytes + 256);
  EXPECT_GT(kept.size(), kMaxCargoStderrBytes - noise.size() - 256);
  EXPECT_TRUE(
      kept.starts_with("   Compiling flood v0.1.0\nerror: failed to run custom build command for `flood v0.1.0`\n"))
      << kept.substr(0, 200);
  EXPECT_TRUE(kept.ends_with(noise + "error: the last line\n"));
  const std::size_t mark = kept.find("\n(cargo wrote more than 8 MiB of errors; ");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_EQ(kept.find(" lines are left out here)\n", mark), kept.find('\n', mark + 1) - 25);
  // Every line but the mark is one that was written, whole.
  std::string_view rest(kept);
  std::size_t others = 0;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    const std::string_view line = rest.substr(0, feed + 1);
    if (line != noise) ++others;
    rest.remove_prefix(feed + 1);
  }
  EXPECT_EQ(others, 4u);
}

}  // namespace
}  // namespace zephrin::core
