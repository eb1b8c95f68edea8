// Writing requested crates into a script's `//!` header, and moving line numbers between the
// merged script and the text the agent sent.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/types/crates_arg.h"
#include "agent/types/tool_error.h"
#include "core/toml/toml.h"

namespace zephrin::agent {

/// A script with the requested crates in its header. Line `header_lines` + k of `code` is line
/// `original_header_lines` + k of the submitted script (k >= 1).
struct MergedScript {
  std::string code{};
  std::uint32_t header_lines = 0;
  std::uint32_t original_header_lines = 0;
  bool operator==(const MergedScript&) const = default;
};

/// The script to build: without crates (or with none requested) the code unchanged; otherwise
/// the code with its header replaced by a cargo block of the header's dependencies and the
/// requested crates (a requested crate replaces an entry of the same name). Fails with the
/// argument's error, or with "script header: ..." when the submitted header cannot be read.
std::expected<MergedScript, ToolError> merge_crates_into_header(std::string code,
                                                                const std::optional<CratesArg>& crates);

/// `value` as TOML text on one line, for an entry line of the merged header: strings in the plainest
/// quoting that holds them (control characters and line feeds escaped, so the header line never
/// breaks), tables inline with "version" first, arrays with ", " between elements.
std::string render_toml_inline(const toml::node& value);

/// The code unchanged, both counts its header's length (0 when the header cannot be read).
MergedScript unmerged_script(std::string code);

/// `text` with every "script.rs:N" moved from the merged script's lines back to the submitted
/// script's: N beyond the merged header moves by the difference, N within it becomes 1.
std::string shift_line_references(std::uint32_t header_lines, std::uint32_t original_header_lines,
                                  std::string_view text);

/// `rendered`, a compiler message as rustc draws it, with the line numbers in the gutter of every
/// excerpt of a file whose location line ("--> " or "::: " and the place) `is_ours` accepts moved by
/// `renumber`. The gutter of a message keeps one width: it grows or shrinks with its widest number.
std::string move_excerpt_lines(std::string_view rendered, const std::function<bool(std::string_view)>& is_ours,
                               const std::function<std::uint32_t(std::uint32_t)>& renumber);

/// `move_excerpt_lines` for the excerpts of "script.rs", by the rule of `shift_line_references`.
std::string shift_excerpt_lines(std::uint32_t header_lines, std::uint32_t original_header_lines,
                                std::string_view rendered);

/// A line L of the merged script as a line of the submitted script, by the same rule.
std::uint32_t line_in_submitted(std::uint32_t line, std::uint32_t header_lines, std::uint32_t original_header_lines);

/// The cursor line of `hover` and `complete` in the merged script: a line below a header whose
/// length the merge changed moves with it, kept within 1 to 4294967295; any other line stays,
/// except that 0 becomes 1.
std::uint32_t cursor_line_in_merged(std::uint32_t line, const MergedScript& merged);

}  // namespace zephrin::agent
