#include "core/text/text_start.h"

#include "core/text/utf8.h"

namespace zephrin::core {

std::string text_start(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(text.substr(0, utf8_cut(text, max_bytes))) + "...";
}

}  // namespace zephrin::core
