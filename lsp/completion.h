// Completion items of the server's answer, turned into completions in script coordinates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "lsp/position.h"
#include "lsp/protocol_records.h"

namespace zephrin::lsp {

using core::json::Json;

/// The protocol's completion item kinds, in their order (the protocol's number minus 1).
enum class CompletionKind : std::uint8_t {
  Text,
  Method,
  Function,
  Constructor,
  Field,
  Variable,
  Class,
  Interface,
  Module,
  Property,
  Unit,
  Value,
  Enum,
  Keyword,
  Snippet,
  Color,
  File,
  Reference,
  Folder,
  EnumMember,
  Constant,
  Struct,
  Event,
  Operator,
  TypeParameter,
};

/// The kind's name as written above, such as "EnumMember".
std::string_view kind_name(CompletionKind kind);

struct LabelDetails {
  std::optional<std::string> detail;
  std::optional<std::string> description;
};

/// One completion offered by the server, in script coordinates (0-based lines, UTF-8 byte columns).
struct ScriptCompletion {
  std::string label;
  /// Replaces `range` when the completion is applied.
  std::string insert_text;
  std::vector<TextEdit> additional_edits;
  std::string sort_text;
  std::string filter_text;
  std::vector<std::string> commit_characters;
  std::optional<std::string> detail;
  LabelDetails label_details;
  /// Markdown.
  std::optional<std::string> documentation;
  Range range;
  /// A copy of the whole item when it carries "data", for a later resolve.
  std::shared_ptr<const Json> raw_item;
  bool deprecated = false;
  bool preselect = false;
  CompletionKind kind = CompletionKind::Text;
};

/// The completion of one item of the answer, with the cursor as a script position; none for an item
/// that does not read or whose main edit lies outside the script.
std::optional<ScriptCompletion> read_completion_item(const Json& item, const WrapperDocument& document,
                                                     std::uint32_t cursor_line, std::uint32_t cursor_column);

/// A wrapper edit in script coordinates; an insertion at the top of the wrapper or among the
/// script's header lines moves below the header as a line block. None when it cannot be placed.
std::optional<TextEdit> to_script_text_edit(const TextEdit& edit, const WrapperDocument& document);

/// `text` without its leading and trailing line feeds, followed by exactly one; none when nothing
/// else is left.
std::optional<std::string> as_line_block(std::string_view text);

}  // namespace zephrin::lsp
