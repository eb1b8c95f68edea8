/*
 * Checks last_path_name on path texts alone, with no files created.
 */
#include "core/text/path_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace zephrin::core {
namespace {

TEST(LastPathName, PassesOverEmptyPiecesAndDotsAndHasNoneForDotDot) {
  // "a//b//./" gives b because empty pieces and dots are passed over, but "a/../." gives none:
  // what precedes the two dots is not taken instead. Backslashes and non-UTF-8 bytes belong to the
  // name.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/work/demo.rs", "demo.rs"},
      {"demo.rs", "demo.rs"},
      {"a/b/", "b"},
      {"a/b/.", "b"},
      {"a//b//./", "b"},
      {"./demo.rs", "demo.rs"},
      {"a/../b", "b"},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"a/../.", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"...", "..."},
      {"back\\slash.rs", "back\\slash.rs"},
      {"x/caf\xe9.rs", "caf\xe9.rs"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(last_path_name(path), name) << path;
}

}  // namespace
}  // namespace zephrin::core
