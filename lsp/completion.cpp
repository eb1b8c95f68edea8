/*
 * Turns one completion item of the server into a ScriptCompletion in two passes. The item's JSON
 * is first read into a RawItem, which knows nothing of script positions; read_completion_item then
 * places its edits through the WrapperDocument and fills in defaults. A main edit is mapped by
 * main_edit, while an item without one replaces the identifier before the cursor. Additional edits
 * go through to_script_text_edit, which moves insertions aimed at the top of the wrapper or into
 * the header to just below the header lines. No state is kept between calls.
 */
#include "lsp/completion.h"

#include <array>

#include <unicode/uchar.h>

#include "core/text/utf8.h"
#include "lsp/hover_text.h"

namespace zephrin::lsp {
namespace {

/// The item's members as read, before they are placed in the script.
struct RawItem {
  std::string label;
  std::optional<std::uint8_t> kind;
  std::optional<std::string> detail;
  std::optional<Json> documentation;
  std::optional<bool> deprecated;
  std::optional<std::vector<std::uint8_t>> tags;
  std::optional<bool> preselect;
  std::optional<std::string> sort_text;
  std::optional<std::string> filter_text;
  std::optional<std::string> insert_text;
  std::optional<Json> text_edit;
  std::optional<std::vector<TextEdit>> additional_text_edits;
  std::optional<LabelDetails> label_details;
  std::optional<std::vector<std::string>> commit_characters;
};

// Accepts any JSON as it is, so the shape of documentation and textEdit is judged later, by
// render_hover_contents and main_edit.
Result<Json, std::string> read_any(const Json& value) { return value; }

Result<LabelDetails, std::string> read_label_details(const Json& value) {
  return read_record<LabelDetails>(
      value, "struct LabelDetails", {"detail", "description"}, [](LabelDetails& d, std::size_t i, const Json* v) {
        return store(i == 0 ? d.detail : d.description, read_optional<std::string>(v, read_string));
      });
}

Result<RawItem, std::string> read_raw_item(const Json& value) {
  return read_record<RawItem>(
      value, "struct CompletionItem",
      {"label", "kind", "detail", "documentation", "deprecated", "tags", "preselect", "sortText", "filterText",
       "insertText", "textEdit", "additionalTextEdits", "labelDetails", "commitCharacters"},
      [](RawItem& r, std::size_t i, const Json* v) -> Result<void, std::string> {
        // The index follows the order of the name list above, so a name added or moved there needs
        // its case renumbered; index 13, "commitCharacters", falls to the default.
        switch (i) {
          case 0: return store(r.label, read_required<std::string>(v, "label", read_string));
          case 1: return store(r.kind, read_optional<std::uint8_t>(v, read_u8));
          case 2: return store(r.detail, read_optional<std::string>(v, read_string));
          case 3: return store(r.documentation, read_optional<Json>(v, read_any));
          case 4: return store(r.deprecated, read_optional<bool>(v, read_bool));
          case 5:
            return store(r.tags, read_optional<std::vector<std::uint8_t>>(
                                     v, [](const Json& l) { return read_list<std::uint8_t>(l, read_u8); }));
          case 6: return store(r.preselect, read_optional<bool>(v, read_bool));
          case 7: return store(r.sort_text, read_optional<std::string>(v, read_string));
          case 8: return store(r.filter_text, read_optional<std::string>(v, read_string));
          case 9: return store(r.insert_text, read_optional<std::string>(v, read_string));
          case 10: return store(r.text_edit, read_optional<Json>(v, read_any));
          case 11:
            return store(r.additional_text_edits, read_optional<std::vector<TextEdit>>(v, [](const Json& l) {
                           return read_list<TextEdit>(l, read_text_edit);
                         }));
          case 12: return store(r.label_details, read_optional<LabelDetails>(v, read_label_details));
          default:
            return store(r.commit_characters, read_optional<std::vector<std::string>>(v, [](const Json& l) {
                           return read_list<std::string>(l, read_string);
                         }));
        }
      });
}

/// A non-null member of an object.
const Json* member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

/// The main edit of a "textEdit": its range in the script and its text; none makes the item bad.
std::optional<std::pair<Range, std::string>> main_edit(const Json& text_edit, const WrapperDocument& document) {
  if (!text_edit.is_object()) return std::nullopt;
  // Inside the edit a null range is a range that does not read, not an absent one.
  auto range_at = text_edit.find("range");
  // An edit with separate insert and replace ranges has no "range"; its "replace" range is taken
  // and "insert" is ignored.
  if (range_at == text_edit.end()) range_at = text_edit.find("replace");
  if (range_at == text_edit.end()) return std::nullopt;
  const Json* range_value = &*range_at;
  const auto range = read_range(*range_value);
  const Json* new_text = member(text_edit, "newText");
  if (!range || new_text == nullptr || !new_text->is_string()) return std::nullopt;
  const auto start = to_script_position(document, range->start.line, range->start.character);
  const auto end = to_script_position(document, range->end.line, range->end.character);
  if (!start || !end) return std::nullopt;
  return std::pair{Range{*start, *end}, new_text->get<std::string>()};
}

/// Letters and numbers of any script, as identifiers are made of, and the underscore.
bool is_identifier_char(char32_t c) {
  if (c == '_') return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  // The number categories come on top of the alphabetic property, so '7' and '²' count while '-'
  // and '.' end an identifier.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
         category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

/// The identifier that ends at the cursor, as the range a completion without an edit replaces.
Range identifier_before(const WrapperDocument& document, std::uint32_t line, std::uint32_t column) {
  const auto text =
      wrapper_line_text(document, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      static_cast<std::uint64_t>(line) + document.line_offset, UINT32_MAX)));
  // Character starts up to the cursor, so the scan can step back one whole character at a time.
  std::vector<std::pair<std::size_t, char32_t>> chars;
  // A column past the end of the line is cut for the scan only; the returned range still ends at
  // the column as given.
  const std::size_t limit = std::min<std::size_t>(column, text.size());
  std::size_t start = 0;  // the end of the last whole character before the cursor
  for (std::size_t offset = 0; offset < text.size();) {
    const auto c = core::decode_utf8_char(text.substr(offset));
    // A character that straddles the cursor is left out: with the cursor at byte 1, inside a
    // two-byte letter, nothing is collected and start stays 0.
    if (offset + c.length > limit) break;
    chars.emplace_back(offset, c.code_point);
    offset += c.length;
    start = offset;
  }
  // Walks back over identifier characters: for "let foo" with the cursor at 7 it takes bytes 6, 5
  // and 4, stops at the space, and the range is 4 to 7. After a space or a dot the range is empty.
  while (!chars.empty() && is_identifier_char(chars.back().second)) {
    start = chars.back().first;
    chars.pop_back();
  }
  return Range{{line, static_cast<std::uint32_t>(start)}, {line, column}};
}

}  // namespace

std::string_view kind_name(CompletionKind kind) {
  static constexpr std::array<std::string_view, 25> kNames = {
      "Text",      "Method", "Function", "Constructor",  "Field",  "Variable",   "Class",
      "Interface", "Module", "Property", "Unit",         "Value",  "Enum",       "Keyword",
      "Snippet",   "Color",  "File",     "Reference",    "Folder", "EnumMember", "Constant",
      "Struct",    "Event",  "Operator", "TypeParameter"};
  // The enum's value is used as an index without a check, so the names must keep the enum's order
  // and count.
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<std::string> as_line_block(std::string_view text) {
  const auto first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of('\n');
  // "\n\nuse a;\n" becomes "use a;\n"; line feeds between the lines of a longer text are kept.
  return std::string(text.substr(first, last - first + 1)) + "\n";
}

std::optional<TextEdit> to_script_text_edit(const TextEdit& edit, const WrapperDocument& document) {
  const auto start = to_script_position(document, edit.range.start.line, edit.range.start.character);
  const auto end = to_script_position(document, edit.range.end.line, edit.range.end.character);
  auto below_header = [&]() -> std::optional<TextEdit> {
    auto block = as_line_block(edit.new_text);
    if (!block) return std::nullopt;
    const Position at{document.header_lines, 0};
    return TextEdit{Range{at, at}, std::move(*block)};
  };
  if (start && end) {
    // Only pure insertions are moved; a replacement or deletion inside the header keeps its own
    // range, since it refers to text that stands there.
    if (*start == *end && start->line < document.header_lines) return below_header();
    return TextEdit{Range{*start, *end}, edit.new_text};
  }
  const auto& r = edit.range;
  if (r.start.line == 0 && r.end.line == 0 && r.start.character == r.end.character) return below_header();
  return std::nullopt;
}

std::optional<ScriptCompletion> read_completion_item(const Json& item, const WrapperDocument& document,
                                                     std::uint32_t cursor_line, std::uint32_t cursor_column) {
  auto raw = read_raw_item(item);
  if (!raw) return std::nullopt;
  ScriptCompletion completion;
  if (raw->text_edit) {
    auto edit = main_edit(*raw->text_edit, document);
    // An item whose main edit cannot be placed is dropped; it does not fall back to inserting the
    // label at the cursor.
    if (!edit) return std::nullopt;
    completion.range = edit->first;
    completion.insert_text = std::move(edit->second);
  } else {
    completion.range = identifier_before(document, cursor_line, cursor_column);
    completion.insert_text = raw->insert_text.value_or(raw->label);
  }
  // An additional edit that cannot be placed is skipped on its own and the completion stays.
  if (raw->additional_text_edits)
    for (const auto& edit : *raw->additional_text_edits)
      if (auto placed = to_script_text_edit(edit, document)) completion.additional_edits.push_back(std::move(*placed));
  // Either the flag or tag 1, the protocol's tag for deprecated items, is enough.
  completion.deprecated = raw->deprecated.value_or(false) ||
                          (raw->tags && std::ranges::find(*raw->tags, std::uint8_t{1}) != raw->tags->end());
  // Kind 7 becomes enum value 6, Class. Kind 1, an absent kind and numbers outside 1 to 25 keep
  // the default Text, so the cast never yields a value outside the enum.
  if (raw->kind && *raw->kind >= 2 && *raw->kind <= 25) completion.kind = static_cast<CompletionKind>(*raw->kind - 1);
  if (raw->documentation) completion.documentation = render_hover_contents(*raw->documentation);
  completion.detail = std::move(raw->detail);
  completion.sort_text = raw->sort_text.value_or(raw->label);
  completion.filter_text = raw->filter_text.value_or(raw->label);
  completion.commit_characters = raw->commit_characters.value_or(std::vector<std::string>{});
  completion.label_details = raw->label_details.value_or(LabelDetails{});
  completion.preselect = raw->preselect.value_or(false);
  if (item.is_object() && item.contains("data")) completion.raw_item = std::make_shared<const Json>(item);
  // Moved out last, because the insert, sort and filter texts above fall back to the label.
  completion.label = std::move(raw->label);
  return completion;
}

}  // namespace zephrin::lsp
