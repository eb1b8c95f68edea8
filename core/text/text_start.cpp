#include "core/text/text_start.h"

#include "core/text/utf8.h"

namespace zephrin::core {

std::string text_start(std::string_view text) {
  if (text.size() <= kQuotedTextBytes) return std::string(text);
  return std::string(text.substr(0, utf8_cut(text, kQuotedTextBytes))) + "...";
}

}  // namespace zephrin::core
