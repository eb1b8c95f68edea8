// References to lines of a file in a text ("PATH:LINE" or "PATH:LINE:COL"), written again with the
// lines a caller's rule gives: one rewriter for panics, rendered compiler messages, and the texts
// that name a merged or exported script's lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics/line_map.h"

namespace re2 {
class RE2;
}

namespace zephrin::core {

/// What the column of a reference into generated code becomes.
enum class GeneratedColumn { Kept, Dropped };

/// How the references of one kind of text are found and written again.
struct LineReferences {
  /// Finds one reference, with at most four groups, named: "line", the line's digits; where the
  /// pattern has them, "file" (the reference is rewritten only when it equals `file`), "column"
  /// (written again after the new line) and "lead", text before the path that goes but for the
  /// colour codes in it.
  const re2::RE2& pattern;
  std::string_view file;
  /// Written in place of the path.
  std::string_view name;
  /// The line to write for the line read, which is 0 (a line no text names) when its digits do not
  /// read as an unsigned 32-bit number; none writes "(generated code)".
  std::function<std::optional<std::uint32_t>(std::uint32_t)> line;
  GeneratedColumn generated_column = GeneratedColumn::Kept;
  /// Tried first for a reference with a column that reads: the place to write for that line and
  /// column, or none to go on with `line`.
  std::function<std::optional<ScriptPlace>(std::uint32_t, std::uint32_t)> place = {};
};

/// `text` with every reference that `references.pattern` finds, left to right, written as
/// "{name}:{line}[:{column}]". Never fails.
std::string rewrite_line_references(std::string_view text, const LineReferences& references);

}  // namespace zephrin::core
