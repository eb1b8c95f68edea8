// The `//!` header of a script: an optional shebang line and a leading run of `//!` lines, inside
// which a fenced ```cargo block holds a Cargo manifest fragment naming the script's crates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/toml/toml.h"

namespace zephrin::core {

/// What a script's header says: which lines it spans and the crates its cargo block names.
struct ScriptHeader {
  /// 1-based script lines of the header, ascending; always 1..n or empty.
  std::vector<std::uint32_t> header_lines;
  /// The cargo block's `dependencies` table, entries as the TOML reader produced them; toml++
  /// keeps keys in ascending byte order.
  toml::table dependencies;
  /// (first, last) script line of the block's `[dependencies]` section, when it has one.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dependency_lines;

  bool operator==(const ScriptHeader&) const = default;
};

/// A header that cannot be read: the message and the script line it points to.
struct HeaderError {
  std::string message;
  std::uint32_t line = 0;

  /// "line {line}: {message}".
  [[nodiscard]] std::string text() const;
  bool operator==(const HeaderError&) const = default;
};

/// One line of a script with its 1-based number.
struct ScriptLine {
  std::uint32_t number = 0;
  std::string text;

  bool operator==(const ScriptLine&) const = default;
};

/// The 1-based number of the script line at 0-based `index`, saturating at the largest u32.
constexpr std::uint32_t script_line_number(std::size_t index) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  return index >= max ? max : static_cast<std::uint32_t>(index + 1);
}

/// Reads the header of `text`. Pure; never throws.
std::expected<ScriptHeader, HeaderError> parse_script_header(std::string_view text);

/// The lines of `text` whose numbers are in `header_lines`, in order; text split at line feeds, a
/// carriage return before a line feed stays in the line.
std::vector<ScriptLine> split_lines(std::string_view text, const std::vector<std::uint32_t>& header_lines);

}  // namespace zephrin::core
