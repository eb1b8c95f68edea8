// The server's hover and completion answers as the tools give them back: the hover text, and the
// completions kept up to a limit in the server's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "lsp/completion.h"
#include "lsp/position.h"

namespace zephrin::lsp {

using core::json::Json;

/// The rendered "contents" of a hover answer; none for another shape, or when the text is empty or
/// only white space. A text kept keeps its white space.
std::optional<std::string> hover_text_of_answer(const Json& answer);

/// The readable items of a completion answer (an array, or an object's "items" array), in order,
/// with the cursor as a script position.
std::vector<ScriptCompletion> completion_entries_of_answer(const Json& answer, const WrapperDocument& document,
                                                           std::uint32_t cursor_line, std::uint32_t cursor_column);

/// One completion as a tool shows it.
struct CompletionChoice {
  std::string label;
  /// The kind's name in lower case, such as "enummember".
  std::string kind;
  std::optional<std::string> detail;
  std::optional<std::string> documentation;
  /// Absent when it equals the label.
  std::optional<std::string> insert_text;
  bool operator==(const CompletionChoice&) const = default;
};

struct CompletionList {
  std::vector<CompletionChoice> items;
  /// More entries were read than kept.
  bool truncated = false;
};

/// The first `limit` entries as choices.
CompletionList completion_list_of(const std::vector<ScriptCompletion>& entries, std::size_t limit);

}  // namespace zephrin::lsp
