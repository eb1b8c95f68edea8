// The line map between the generated bin source and the script, and the number reading that every
// location in compiler and panic output goes through.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zephrin::core {

/// `text` as an unsigned 32-bit decimal: ASCII digits only, an optional leading '+', at most
/// 4294967295. Anything else does not read.
std::optional<std::uint32_t> read_u32(std::string_view text);

/// A crate-level inner attribute that stood on a script line of its own and was moved to the front
/// of the bin source's line 1, where rustc accepts it; its own line is left blank.
struct LeadingAttribute {
  /// Its script line, from 1.
  std::uint32_t line = 0;
  /// Where it starts in that line, from 0; only blanks stand before it, so bytes and characters.
  std::uint32_t column = 0;
  /// Where it starts in line 1 of the bin source, from 0, in bytes and in characters.
  std::uint32_t bin_column = 0;
  std::uint32_t bin_char_column = 0;
  /// Its length in bytes and in characters.
  std::uint32_t bytes = 0;
  std::uint32_t chars = 0;

  bool operator==(const LeadingAttribute&) const = default;
};

/// A place in the script: line from 1, column as the caller counts it.
struct ScriptPlace {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const ScriptPlace&) const = default;
};

/// Where 1-based character column `column` of the bin source's line 1 stands in the script, when it
/// lies inside one of `attributes`; `end` takes the column just after one too (a span's end).
std::optional<ScriptPlace> leading_attribute_place(const std::vector<LeadingAttribute>& attributes,
                                                   std::uint32_t column, bool end);

/// The script line of line `bin_line` of the bin source (bin_line - 1), or nullopt when that line is
/// generated code: line 0 or 1, or past the script's last line.
std::optional<std::uint32_t> script_line_of(std::uint32_t bin_line, std::uint32_t script_lines);

}  // namespace zephrin::core
