// The line map between the generated bin source and the script, and the number reading that every
// location in compiler and panic output goes through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
  /// Its text, as line 1 holds it: what a rendered snippet of line 1 is searched for.
  std::string text = {};

  bool operator==(const LeadingAttribute&) const = default;
};

/// Text the wrapper put inside a script line (a module path attribute, the opening or the inline
/// closing of `main`); what follows it on that line stands further right in the bin source.
struct InsertedText {
  /// Its script line, from 1.
  std::uint32_t line = 0;
  /// Where it went in that line, from 0, in bytes and in characters of the script's line.
  std::uint32_t column = 0;
  std::uint32_t char_column = 0;
  std::string text;
  /// The script's characters after it that a place inside it goes to: those of the `mod` item on
  /// its line for a module path attribute, none for the others.
  std::uint32_t covered_chars = 0;

  bool operator==(const InsertedText&) const = default;
};

/// A file-level `mod name;` whose file the wrapper looked for in the script's folder.
struct ModuleFiles {
  /// The `mod` item's script line, from 1.
  std::uint32_t line = 0;
  std::string module;
  /// The two files that can hold it: "{folder}/{name}.rs" and "{folder}/{name}/mod.rs".
  std::string module_file;
  std::string folder_module_file;
  /// The one that its path attribute names.
  std::string named_file;

  bool operator==(const ModuleFiles&) const = default;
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

/// The script's 1-based character column of 1-based character column `column` of script line
/// `line` as the bin source holds it, with the texts inserted on that line taken off. A column
/// inside an inserted text goes to the script text it covers: its start, or with `end` (a span's
/// end) its end. Column 0 stays 0.
std::uint32_t script_column(const std::vector<InsertedText>& inserted, std::uint32_t line, std::uint32_t column,
                            bool end);

/// Whether 1-based character column `column` of script line `line` as the bin source holds it lies
/// inside a text of the wrapper's own that covers none of the script's characters (the opening or
/// the closing of `main`); `end` as for `script_column`, so an end just after such a text is inside.
bool inside_generated_text(const std::vector<InsertedText>& inserted, std::uint32_t line, std::uint32_t column,
                           bool end);

/// Whether text was inserted on script line `line`.
bool has_inserted_text(const std::vector<InsertedText>& inserted, std::uint32_t line);

/// The script line of line `bin_line` of the bin source (bin_line - 1), or nullopt when that line is
/// generated code: line 0 or 1, or past the script's last line.
std::optional<std::uint32_t> script_line_of(std::uint32_t bin_line, std::uint32_t script_lines);

}  // namespace zephrin::core
