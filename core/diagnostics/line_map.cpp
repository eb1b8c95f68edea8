#include "core/diagnostics/line_map.h"

#include <limits>

namespace zephrin::core {

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> script_line_of(std::uint32_t bin_line, std::uint32_t script_lines) {
  // 64-bit bound: script_lines + 1 must not wrap for the largest line count.
  if (bin_line >= 2 && std::uint64_t{bin_line} <= std::uint64_t{script_lines} + 1) return bin_line - 1;
  return std::nullopt;
}

std::optional<ScriptPlace> leading_attribute_place(const std::vector<LeadingAttribute>& attributes,
                                                   std::uint32_t column, bool end) {
  if (column == 0) return std::nullopt;
  const std::uint64_t at = column - 1;  // characters before the place
  for (const LeadingAttribute& a : attributes) {
    const std::uint64_t last = std::uint64_t{a.bin_char_column} + a.chars - (end ? 0 : 1);
    if (at >= a.bin_char_column && at <= last && (end || a.chars > 0))
      return ScriptPlace{a.line, static_cast<std::uint32_t>(at - a.bin_char_column + a.column + 1)};
  }
  return std::nullopt;
}

}  // namespace zephrin::core
