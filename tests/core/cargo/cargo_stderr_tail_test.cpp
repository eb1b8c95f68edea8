#include "core/cargo/cargo_stderr_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephrin::core {
namespace {

constexpr std::size_t kBound = kMaxCargoStderrBytes;
const std::string kMark = "(cargo wrote more than 8 MiB of errors; the first part is left out)\n";

// Within the bound cargo's text is kept as it came; past it, the last part from the start of a
// character, whether it came in one piece or in many (the collector drops its front on the way).
TEST(CargoStderrTail, KeepsTheLastPartFromACharactersStart) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string kept;
  };
  const std::string euro = "\xE2\x82\xAC";
  const std::string fill(kBound - 1, 'f');
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back(std::string(kBound / 16, static_cast<char>('a' + i % 26)));
  many.push_back("end\n");
  std::string all_of_many;
  for (const auto& piece : many) all_of_many += piece;

  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"a few lines", {"   Compiling s\n", "error: x\n"}, "   Compiling s\nerror: x\n"},
      {"exactly the bound", {std::string(kBound, 'b')}, std::string(kBound, 'b')},
      // The bound falls inside the euro sign: it goes whole.
      {"cut inside a character", {"head" + euro + fill}, kMark + fill},
      {"many pieces", many, kMark + all_of_many.substr(all_of_many.size() - kBound)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CargoStderrTail tail;
    for (const auto& piece : c.pieces) tail.append(piece);
    const std::string kept = tail.take();
    EXPECT_EQ(kept.size(), c.kept.size());
    EXPECT_TRUE(kept == c.kept) << kept.substr(0, 100);
    EXPECT_EQ(tail.take(), "");
  }
}

}  // namespace
}  // namespace zephrin::core
