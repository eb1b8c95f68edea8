/*
 * Reduces raw JSON answers to what a tool shows. Hover answers become one text; completion answers
 * are first read into entries, mapped through the wrapper document, and then cut to a limit.
 * Unexpected shapes give an empty result, not an error.
 */
#include "lsp/hub/answers.h"

#include <cctype>

#include "core/text/white_space.h"
#include "lsp/hover_text.h"

namespace zephrin::lsp {

std::optional<std::string> hover_text_of_answer(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto contents = answer.find("contents");
  if (contents == answer.end()) return std::nullopt;
  auto text = render_hover_contents(*contents);
  // Trimming serves the test only; the text is returned untrimmed.
  if (!text || core::trim_unicode_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::vector<ScriptCompletion> completion_entries_of_answer(const Json& answer, const WrapperDocument& document,
                                                           std::uint32_t cursor_line, std::uint32_t cursor_column) {
  const Json* items = nullptr;
  if (answer.is_array()) {
    items = &answer;
  } else if (answer.is_object()) {
    if (const auto it = answer.find("items"); it != answer.end() && it->is_array()) items = &*it;
  }
  std::vector<ScriptCompletion> entries;
  if (!items) return entries;
  // Items that cannot be read are dropped here, so they count neither towards the limit nor
  // towards truncated.
  for (const auto& item : *items)
    if (auto entry = read_completion_item(item, document, cursor_line, cursor_column))
      entries.push_back(std::move(*entry));
  return entries;
}

CompletionList completion_list_of(const std::vector<ScriptCompletion>& entries, std::size_t limit) {
  CompletionList list;
  // With a limit of 50, 60 entries give 50 items and true, while exactly 50 give false.
  list.truncated = entries.size() > limit;
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
    const ScriptCompletion& entry = entries[i];
    CompletionChoice choice;
    choice.label = entry.label;
    // The cast matters because std::tolower is undefined for negative values other than EOF, which
    // a plain char may hold.
    for (const char c : kind_name(entry.kind))
      choice.kind.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    choice.detail = entry.detail;
    choice.documentation = entry.documentation;
    if (entry.insert_text != entry.label) choice.insert_text = entry.insert_text;
    list.items.push_back(std::move(choice));
  }
  return list;
}

}  // namespace zephrin::lsp
