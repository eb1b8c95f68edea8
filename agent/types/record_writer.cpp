/*
 * Finds out whether a JSON value can become text by walking it and testing its strings and object
 * keys for UTF-8, stopping at the first bad one. encode_tool_result runs it on the finished object
 * and uses the sentence it returns as the failure reason.
 */
#include "agent/types/record_writer.h"

#include <fmt/format.h>

#include <vector>

#include "core/text/utf8.h"

namespace zephrin::agent {
namespace {

std::optional<std::string> utf8_problem(std::string_view text) {
  if (core::is_valid_utf8(text)) return std::nullopt;
  std::size_t at = 0;
  while (at < text.size()) {
    const core::Utf8Char c = core::decode_utf8_char(text.substr(at));
    if (!c.valid) break;
    at += c.length;
  }
  // Text that failed the check at the top makes the loop break before the end, so `at` is a valid
  // index here. For the bytes 61 62 FF it is 2 and the message ends in 0xFF.
  return fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", at, static_cast<unsigned char>(text[at]));
}

}  // namespace

std::optional<std::string> json_text_problem(const Json& value) {
  // Records hold the script's own dump values, so the walk keeps its own stack.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      if (auto problem = utf8_problem(v->get_ref<const std::string&>())) return problem;
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (auto problem = utf8_problem(it.key())) return problem;
        pending.push_back(&it.value());
      }
    } else if (v->is_array()) {
      // Elements are popped from the back, so of two bad strings in one array the later one is
      // reported.
      for (const Json& element : *v) pending.push_back(&element);
    }
  }
  return std::nullopt;
}

}  // namespace zephrin::agent
