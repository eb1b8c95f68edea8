/*
 * Counts open brackets in one pass over the bytes, without recursion, and stops at the first one
 * past the limit.
 */
#include "core/json/json_nesting.h"

namespace zephrin::core::json {

bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // An unmatched closer at depth 0 is ignored, since the unsigned count would wrap.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace zephrin::core::json
