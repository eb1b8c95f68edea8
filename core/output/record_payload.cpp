#include "core/output/record_payload.h"

namespace zephrin::core {
namespace {

/// The deepest nesting of `text` read as JSON, stopping once it passes `limit`. For any text the
/// parser accepts this is the value's exact depth, so the parser only ever sees bounded nesting.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_record_payload(std::string_view payload) {
  // Cheap rejection before the parser: only an object can be a record.
  const auto first = payload.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || payload[first] != '{') return std::nullopt;
  if (nesting_depth(payload, kRecordMaxDepth) > kRecordMaxDepth) return std::nullopt;
  auto value = nlohmann::ordered_json::parse(payload.begin(), payload.end(), nullptr,
                                             /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace zephrin::core
