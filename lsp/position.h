// Positions across the three coordinate systems: a tool's 1-based line and character column of the
// script; a script position (0-based line, UTF-8 byte column); and a wrapper position, a line of the
// generated main.rs the server sees with its column in the negotiated encoding (UTF-8 bytes or UTF-16
// units). All numbers are unsigned 32-bit and held at their maximum instead of overflowing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics/line_map.h"
#include "core/json/json.h"
#include "lsp/protocol_records.h"

namespace zephrin::lsp {

using core::json::Json;

/// An immutable view of one wrapper text for position mapping. Shared by counted reference; a new
/// text gets a new document.
struct WrapperDocument {
  /// 0, then the offset just after each line feed.
  std::vector<std::size_t> line_starts;
  std::shared_ptr<const std::string> text;
  /// Where the name of the generated `main` stands, in the document's encoding.
  std::optional<Position> main_name;
  std::uint32_t script_lines = 0;
  /// Leading `//!` header lines of the script; insertions at the top go below them.
  std::uint32_t header_lines = 0;
  /// The wrapper line of script line 0: 1 below a generated prelude line, 0 for a plain file.
  std::uint32_t line_offset = 1;
  /// The server counts columns in UTF-16 units rather than UTF-8 bytes.
  bool utf16 = false;
  /// The script's inner attributes that stand on the prelude's line.
  std::vector<core::LeadingAttribute> leading_attributes;
};

/// What a document is made from: the hub's record of one open script.
struct WrapperSource {
  std::shared_ptr<const std::string> text;
  std::uint32_t script_lines = 0;
  std::uint32_t header_lines = 0;
  /// The text is a file's own text, without a generated prelude line.
  bool plain = false;
  std::vector<core::LeadingAttribute> leading_attributes = {};
};

/// The document of a generated wrapper: line table, `main_name` found from the generated signature,
/// `line_offset` 1, `header_lines` 0. The text is shared, not copied.
WrapperDocument build_wrapper_document(std::uint32_t script_lines, bool utf16, std::shared_ptr<const std::string> text);

/// The document of an open script: as built above, with its header lines; a plain text maps line L
/// to script line L and has no `main_name`.
WrapperDocument make_wrapper_document(const WrapperSource& source, bool utf16);

/// The UTF-8 byte column of a tool's 1-based `column` (characters) in its 1-based `line` of `text`
/// (line 0 counts as line 1). Past the line's end: its byte length; past the text's end: 0.
std::uint32_t utf8_column_of(std::string_view text, std::uint32_t line, std::uint32_t column);

/// The text of wrapper line `line` without its line end and trailing carriage returns; empty past
/// the table. Borrowed from the document.
std::string_view wrapper_line_text(const WrapperDocument& document, std::uint32_t line);

/// The params of a hover or completion request at a script position: {"textDocument": {"uri"},
/// "position": {"line", "character"}}. A line below the script goes to the end of its last line.
Json to_wrapper_position(std::string_view uri, const WrapperDocument& document, std::uint32_t line,
                         std::uint32_t column);

/// The script position of a wrapper position; none outside the script's lines. The column is held
/// to its line's length.
std::optional<Position> to_script_position(const WrapperDocument& document, std::uint32_t line,
                                           std::uint32_t character);

/// The script range of a wrapper range; none when it lies wholly above or below the script, clamped
/// to the script when it runs over an edge; an end before the start collapses to the start. A range
/// within one leading attribute on the prelude's line is that attribute's own place.
std::optional<Range> to_script_range(const WrapperDocument& document, const Range& range);

/// UTF-16 units of the whole characters of `line` before byte `column` (a column inside a character
/// snaps to its start); bytes past the line's end count one unit each.
std::uint32_t utf16_column_of(std::string_view line, std::uint32_t column);

/// The byte offset in `line` of the character that UTF-16 unit `units` falls in (between the two
/// units of a pair: its start); units past the line's end count one byte each. Not clamped.
std::uint32_t byte_column_of_utf16(std::string_view line, std::uint32_t units);

}  // namespace zephrin::lsp
