#include "core/diagnostics/rendered.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/diagnostics/line_map.h"
#include "core/diagnostics/line_references.h"
#include "core/diagnostics/patterns.h"
#include "core/diagnostics/re2_match.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

// True when the first location in `piece` is one of the context's bin.
bool first_location_is_script(std::string_view piece, const DiagnosticContext& context) {
  detail::Groups<5> g;
  return detail::first_match(piece, location_pattern(), g) && detail::view(g[2]) == context.bin_name;
}

// The leading attribute that the first location in `piece` points into.
const LeadingAttribute* first_location_attribute(std::string_view piece, const DiagnosticContext& context) {
  detail::Groups<5> g;
  if (!detail::first_match(piece, location_pattern(), g) || detail::view(g[2]) != context.bin_name) return nullptr;
  const auto line = read_u32(detail::view(g[3]));
  const auto column = read_u32(detail::view(g[4]));
  if (line != 1u || !column) return nullptr;
  const auto place = leading_attribute_place(context.leading_attributes, *column, false);
  if (!place) return nullptr;
  for (const LeadingAttribute& a : context.leading_attributes)
    if (a.line == place->line) return &a;
  return nullptr;
}

// The piece with its gutter number replaced by `number`, right-aligned to the old number's width.
std::string renumber_gutter(std::string piece, std::uint32_t number) {
  detail::Groups<4> g;
  if (!detail::first_match(piece, gutter_pattern(), g, re2::RE2::ANCHOR_START)) return piece;
  const std::string text = std::to_string(number);
  const std::size_t width = utf8_char_count(detail::view(g[2]));

  std::string out;
  out.reserve(piece.size());
  out.append(detail::view(g[1]));
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
  out.append(detail::view(g[3]));
  out.append(std::string_view(piece).substr(detail::view(g[0]).size()));
  return out;
}

// Columns a terminal gives a character: two for the wide East Asian ones, one for the rest.
std::size_t display_width(char32_t c) {
  constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  for (const auto& [first, last] : kWide)
    if (c >= first && c <= last) return 2;
  return 1;
}

std::size_t width_of(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    const auto c = decode_utf8_char(text);
    width += display_width(c.code_point);
    text.remove_prefix(c.length);
  }
  return width;
}

// The length of the colour code at the front of `text`, or 0 when it starts with none.
std::size_t control_sequence_length(std::string_view text) {
  if (!text.starts_with("\x1b[")) return 0;
  for (std::size_t end = 2; end < text.size(); ++end)
    if (text[end] >= 0x40 && text[end] <= 0x7E) return end + 1;
  return 0;
}

// A rendered line without its colour codes, as a terminal shows it.
std::string shown_text(std::string_view line) {
  std::string shown;
  shown.reserve(line.size());
  while (!line.empty()) {
    if (const std::size_t code = control_sequence_length(line)) {
      line.remove_prefix(code);
      continue;
    }
    shown.push_back(line.front());
    line.remove_prefix(1);
  }
  return shown;
}

// Where the code of a rendered source, suggestion or marker line starts: after the bar and its
// blank, or after the "- " or "+ " of a suggestion's line; npos without either.
std::size_t code_start(std::string_view shown) {
  detail::Groups<4> g;
  std::size_t at = std::string_view::npos;
  if (detail::first_match(shown, gutter_pattern(), g, re2::RE2::ANCHOR_START)) {
    at = detail::view(g[0]).size();
  } else if (const std::size_t bar = shown.find('|'); bar != std::string_view::npos) {
    at = bar + 1;
  }
  if (at != std::string_view::npos && at <= shown.size() && shown[at - 1] == '|' && at < shown.size() &&
      shown[at] == ' ')
    ++at;
  return at;
}

// Screen columns of a rendered line that hold text of the wrapper's and not the script's.
struct ColumnCut {
  std::size_t start;
  std::size_t width;
};

// How a rendered line and the marker lines under it become the script's: columns taken out, and
// blanks put in front of the code (the indentation of a moved attribute's own line).
struct ColumnEdit {
  std::vector<ColumnCut> cuts;
  std::size_t pad_at = 0;
  std::size_t pad = 0;
  bool empty() const { return cuts.empty() && pad == 0; }
};

bool is_marker(char32_t c) {
  return c == '^' || c == '-' || c == '_' || c == '~' || c == '+' || c == '|' || c == '/' || c == '\\';
}

// `line` with `edit` made, colour codes and line ends kept. On a marker line (`markers`) a label
// stays whole wherever it starts, one blank before it, and only the markers and blanks before it
// are taken out.
std::string edit_columns(std::string_view line, const ColumnEdit& edit, bool markers) {
  std::string out;
  out.reserve(line.size() + edit.pad);
  std::size_t column = 0;
  bool padded = edit.pad == 0;
  bool label = false;
  bool blank_cut = false;  // the last character taken out was a blank
  while (!line.empty()) {
    if (const std::size_t code = control_sequence_length(line)) {
      out.append(line.substr(0, code));
      line.remove_prefix(code);
      continue;
    }
    const auto c = decode_utf8_char(line);
    const bool line_end = c.code_point == '\n' || c.code_point == '\r';
    if (!padded && column >= edit.pad_at && !line_end) {
      out.append(edit.pad, ' ');
      padded = true;
    }
    bool cut = !line_end && std::any_of(edit.cuts.begin(), edit.cuts.end(), [&](const ColumnCut& k) {
      return column >= k.start && column < k.start + k.width;
    });
    if (markers && !label && !line_end && c.code_point != ' ' && !is_marker(c.code_point)) {
      label = true;
      if (cut && blank_cut) out.push_back(' ');
    }
    if (markers && label) cut = false;
    if (cut) {
      blank_cut = c.code_point == ' ';
    } else {
      out.append(line.substr(0, c.length));
      blank_cut = false;
    }
    column += display_width(c.code_point);
    line.remove_prefix(c.length);
  }
  return out;
}

// Where the texts inserted on script line `line` stand on a rendered source or suggestion line, in
// screen columns, as far as they are shown there in order: a text that rustc cut short where it
// ends a long line with "..." counts as far as it is shown. None when one is not there at all: the
// line shows the wrapper's text changed.
std::optional<std::vector<ColumnCut>> inserted_text_columns(std::string_view rendered_line, std::uint32_t line,
                                                            const DiagnosticContext& context) {
  const std::string shown = shown_text(rendered_line);
  std::size_t from = code_start(shown);
  if (from == std::string::npos) return std::nullopt;
  std::string_view body = shown;
  while (body.ends_with('\n') || body.ends_with('\r')) body.remove_suffix(1);
  const bool cut_short = body.ends_with("...");
  if (cut_short) body.remove_suffix(3);
  std::vector<ColumnCut> cuts;
  for (const InsertedText& t : context.inserted_texts) {
    if (t.line != line) continue;
    std::size_t at = body.find(t.text, from);
    std::size_t length = t.text.size();
    if (at == std::string::npos && cut_short) {
      // The rest of the line may be the text's start.
      for (at = from; at < body.size() && !std::string_view(t.text).starts_with(body.substr(at)); ++at) {
      }
      length = body.size() - at;
      if (length == 0) break;  // the rest of the texts lie past the cut
    }
    if (at == std::string::npos) return std::nullopt;
    cuts.push_back(ColumnCut{width_of(body.substr(0, at)), width_of(body.substr(at, length))});
    from = at + length;
  }
  return cuts;
}

// The code shown on a rendered source or suggestion line: after the gutter, without colour codes,
// line end or the "..." of a line cut short (then none: it cannot be compared).
std::optional<std::string> shown_code(std::string_view rendered_line) {
  const std::string shown = shown_text(rendered_line);
  const std::size_t code = code_start(shown);
  if (code == std::string::npos) return std::nullopt;
  std::string_view body = std::string_view(shown).substr(std::min(code, shown.size()));
  while (body.ends_with('\n') || body.ends_with('\r')) body.remove_suffix(1);
  if (body.ends_with("...")) return std::nullopt;
  return std::string(body);
}

// Whether a suggestion's line `changed` of script line `line` changes, against the line as the
// snippet showed it (`original`), text that the wrapper inserted there: the change lies between
// what the two lines have in common at their start and at their end.
bool changes_inserted_text(std::string_view original, std::string_view changed, std::uint32_t line,
                           const DiagnosticContext& context) {
  // The bars of spans over several lines stand in front of the code on a snippet's lines only.
  constexpr std::string_view kMargin = " |/";
  original.remove_prefix(std::min(original.find_first_not_of(kMargin), original.size()));
  changed.remove_prefix(std::min(changed.find_first_not_of(kMargin), changed.size()));
  std::size_t same_start = 0;
  while (same_start < original.size() && same_start < changed.size() && original[same_start] == changed[same_start])
    ++same_start;
  std::size_t same_end = 0;
  while (same_end < original.size() - same_start && same_end < changed.size() - same_start &&
         original[original.size() - 1 - same_end] == changed[changed.size() - 1 - same_end])
    ++same_end;
  const std::size_t change_end = original.size() - same_end;
  std::size_t from = 0;
  for (const InsertedText& t : context.inserted_texts) {
    if (t.line != line) continue;
    const std::size_t at = original.find(t.text, from);
    if (at == std::string_view::npos) return true;
    const std::size_t after = at + t.text.size();
    const bool touched =
        same_start < change_end ? same_start < after && change_end > at : same_start > at && same_start < after;
    if (touched) return true;
    from = after;
  }
  return false;
}

// The text in front of `attribute` on the bin source's line 1: the attributes moved before it.
std::string text_before(const LeadingAttribute& attribute, const DiagnosticContext& context) {
  std::string before;
  for (const LeadingAttribute& a : context.leading_attributes) {
    if (a.bin_column >= attribute.bin_column) continue;
    before += a.text;
    before += ' ';
  }
  return before;
}

// Whether `rest`, what follows a moved attribute on a rendered line of the bin source's line 1
// (maybe cut short with "..."), agrees with `tail`, what followed it on the snippet's own line.
bool same_tail(std::string_view rest, std::string_view tail) {
  if (rest.ends_with("...")) rest.remove_suffix(3);
  return rest.starts_with(tail) || tail.starts_with(rest);
}

// How a rendered line of the bin source's line 1 shows `attribute` alone, at its own line's
// column; none when the attribute cannot be told apart on it. On the snippet's own line the
// attribute stands as it is, and `tail` becomes what follows it; on a suggestion's line (`in_part`)
// it may be changed, but what stands before and after it must be as on that line: a suggestion
// that changes the wrapper's text cannot be shown as the script's.
std::optional<ColumnEdit> attribute_edit(std::string_view rendered_line, const LeadingAttribute& attribute,
                                         const DiagnosticContext& context, bool in_part, std::string& tail) {
  const std::string shown = shown_text(rendered_line);
  const std::size_t code = code_start(shown);
  if (code == std::string::npos || attribute.text.empty()) return std::nullopt;
  const std::string before = text_before(attribute, context);
  std::string_view body = shown;
  while (body.ends_with('\n') || body.ends_with('\r')) body.remove_suffix(1);

  std::size_t line_start = std::string::npos;  // where line 1's text starts
  std::size_t end = std::string::npos;
  const std::size_t found = body.find(attribute.text, code);
  if (found != std::string::npos && found >= code + before.size() &&
      body.substr(found - before.size(), before.size()) == before) {
    line_start = found - before.size();
    end = found + attribute.text.size();
    if (!in_part) {
      std::string_view rest = body.substr(end);
      if (rest.ends_with("...")) rest.remove_suffix(3);
      tail = std::string(rest);
    } else if (tail.empty() || !same_tail(body.substr(end), tail)) {
      return std::nullopt;
    }
  } else if (in_part && !tail.empty() && body.substr(code, before.size()) == before) {
    line_start = code;
    end = body.find(tail, code + before.size());
  }
  if (line_start == std::string::npos || end == std::string::npos) return std::nullopt;
  const std::size_t start = line_start + before.size();
  const std::size_t start_column = width_of(body.substr(0, start));
  ColumnEdit edit;
  edit.pad_at = width_of(body.substr(0, line_start));
  edit.pad = attribute.column;
  edit.cuts = {ColumnCut{edit.pad_at, start_column - edit.pad_at},
               ColumnCut{start_column + width_of(body.substr(start, end - start)), std::string::npos / 2}};
  return edit;
}

// A marker line under a source line: blanks, then the bar, with no line number.
bool is_marker_line(std::string_view line) {
  for (std::string_view rest = line; !rest.empty();) {
    if (const std::size_t code = control_sequence_length(rest)) {
      rest.remove_prefix(code);
      continue;
    }
    if (rest.front() == '|') return true;
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
  }
  return false;
}

// A marker line whose code part is blank, or starts with a bar of a span over several lines that
// goes on through the lines left out.
bool stays_under_a_line_left_out(std::string_view line) {
  const std::string shown = shown_text(line);
  const std::size_t code = code_start(shown);
  if (code == std::string::npos || code >= shown.size()) return true;
  const char first = shown[code];
  return first == '|' || first == '/' || shown.find_first_not_of(" \r\n", code) == std::string::npos;
}

// A line that starts a part of the text of its own: a diagnostic's heading, or a help's or note's
// that shows a snippet of its own. Snippet lines start with a blank or a line number.
bool is_heading(std::string_view line) {
  const std::string shown = shown_text(line);
  if (shown.empty() || shown.front() == '\n' || shown.front() == '\r') return false;
  const char first = shown.front();
  return first != ' ' && first != '.' && (first < '0' || first > '9');
}

bool is_blank_line(std::string_view line) {
  const std::string shown = shown_text(line);
  return shown.find_first_not_of("\r\n") == std::string::npos;
}

}  // namespace

std::string rewrite_rendered_diagnostic(std::string_view rendered, const DiagnosticContext& context) {
  const auto script_line = [&](std::uint32_t bin_line) { return script_line_of(bin_line, context.script_lines); };
  const auto place = [&](std::uint32_t bin_line, std::uint32_t column) -> std::optional<ScriptPlace> {
    if (bin_line == 1) return leading_attribute_place(context.leading_attributes, column, false);
    const auto line = script_line_of(bin_line, context.script_lines);
    if (!line || !has_inserted_text(context.inserted_texts, *line)) return std::nullopt;
    return ScriptPlace{*line, script_column(context.inserted_texts, *line, column, false)};
  };
  const LineReferences locations{location_pattern(), context.bin_name,         context.display_name,
                                 script_line,        GeneratedColumn::Dropped, place};
  std::string out;
  out.reserve(rendered.size());
  // Whether the lines since the last location line belong to the script; it carries across lines.
  bool inside_script = false;
  const LeadingAttribute* line1 = nullptr;  // the attribute that the bin source's line 1 shows
  std::string line1_tail;                   // what followed it where it was last found
  ColumnEdit edit;                          // what the last source line shown took out or put in
  bool left_out = false;                    // the last source line was generated code, left out
  bool headed = false;                      // the diagnostic's own heading has passed
  // Where the current help's or note's part started in `out`: a suggestion that would change the
  // wrapper's text is left out whole, through the next heading or blank line.
  std::optional<std::size_t> part_start;
  bool leaving_out_part = false;
  // The lines of the script that carry inserted texts, as the snippet or a suggestion's "- " line
  // showed them.
  std::map<std::uint32_t, std::string> originals;
  std::size_t pos = 0;
  while (pos < rendered.size()) {
    const std::size_t feed = rendered.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? rendered.size() : feed + 1;
    const std::string_view piece = rendered.substr(pos, end - pos);
    pos = end;

    if (is_heading(piece) || is_blank_line(piece)) {
      leaving_out_part = false;
      part_start = headed && is_heading(piece) ? std::optional(out.size()) : std::nullopt;
      headed = headed || is_heading(piece);
      edit = {};
      left_out = false;
    }
    if (leaving_out_part) continue;
    if (piece.find("--> ") != std::string_view::npos || piece.find("::: ") != std::string_view::npos) {
      inside_script = first_location_is_script(piece, context);
      line1 = first_location_attribute(piece, context);
    }
    std::string line = rewrite_line_references(piece, locations);
    if (inside_script) {
      detail::Groups<4> g;
      if (detail::first_match(line, gutter_pattern(), g, re2::RE2::ANCHOR_START)) {
        const auto bin_line = read_u32(detail::view(g[2]));
        std::optional<std::uint32_t> number;
        std::optional<ColumnEdit> made = ColumnEdit{};
        if (bin_line == 1u && line1) {
          made = attribute_edit(line, *line1, context, part_start.has_value(), line1_tail);
          if (made) number = line1->line;
        } else if (bin_line && *bin_line != 1) {
          number = script_line_of(*bin_line, context.script_lines);
          if (number && has_inserted_text(context.inserted_texts, *number)) {
            const auto cuts = inserted_text_columns(line, *number, context);
            made = cuts ? std::optional(ColumnEdit{*cuts}) : std::nullopt;
            const auto code = shown_code(line);
            const bool suggested = part_start && !detail::view(g[3]).ends_with("- ");
            if (const auto original = originals.find(*number); suggested && code && original != originals.end()) {
              if (changes_inserted_text(original->second, *code, *number, context)) made = std::nullopt;
            } else if (code && !suggested) {
              originals.insert_or_assign(*number, *code);
            }
          }
        }
        // A line of the wrapper's own, or one whose script text cannot be told apart from it.
        if (!number || (!made && part_start)) {
          if (part_start) {
            out.resize(*part_start);
            leaving_out_part = true;
          }
          edit = {};
          left_out = true;
          continue;
        }
        edit = made.value_or(ColumnEdit{});
        left_out = false;
        line = renumber_gutter(std::move(line), *number);
        if (!edit.empty()) line = edit_columns(line, edit, false);
      } else if (is_marker_line(line)) {
        if (left_out && !stays_under_a_line_left_out(line)) continue;
        if (!edit.empty()) line = edit_columns(line, edit, true);
      } else {
        edit = {};
        left_out = false;
      }
    } else {
      edit = {};
    }
    out += line;
  }
  return out;
}

}  // namespace zephrin::core
