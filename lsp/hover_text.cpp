/*
 * Turns the differing JSON shapes of hover contents into one optional markdown string, calling
 * itself for array elements, so nested arrays work as well.
 */
#include "lsp/hover_text.h"

namespace zephrin::lsp {

std::optional<std::string> render_hover_contents(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    const auto text = value.find("value");
    if (text == value.end() || !text->is_string()) return std::nullopt;
    const auto language = value.find("language");
    if (language != value.end() && language->is_string())
      return "```" + language->get<std::string>() + "\n" + text->get<std::string>() + "\n```";
    return text->get<std::string>();
  }
  if (value.is_array()) {
    std::optional<std::string> joined;
    for (const auto& element : value) {
      auto part = render_hover_contents(element);
      // An element without text adds no separator, so "a", null, "b" becomes "a", a blank line,
      // "b". An array without any text stays nullopt rather than an empty string.
      if (!part) continue;
      if (joined) *joined += "\n\n" + *part;
      else joined = std::move(part);
    }
    return joined;
  }
  return std::nullopt;
}

}  // namespace zephrin::lsp
