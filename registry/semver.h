// Semantic versions (SemVer 2.0.0): strict parsing and a total order by precedence, with the build
// metadata breaking the ties that precedence leaves.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephrin::registry {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    ///< pre-release identifiers; empty for a release
  std::vector<std::string> build;  ///< build metadata identifiers
};

/// `text` as a semantic version: MAJOR.MINOR.PATCH without leading zeros (each fitting in 64 bits),
/// then optionally "-" and dot-separated pre-release identifiers and "+" and build identifiers, each
/// identifier non-empty and of ASCII letters, digits and '-'; none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

/// Precedence as the standard defines it; build metadata is not looked at.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

/// Precedence, then build metadata (none below any; identifiers compared like pre-release ones,
/// numeric ones equal in value by their text), so that only equal texts compare equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zephrin::registry
