/*
 * Builds the error texts in two steps: one group of functions names the value found or the kind
 * expected, the other joins such finished phrases into a message. Tokens and parsed library values
 * both end in the found_value overload that takes a JsonKind, so they are worded alike. Text put
 * in through text_start is shortened there; the joining templates insert their found and expected
 * phrases unchanged.
 */
#include "core/json/json_words.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/text/rust_escape.h"
#include "core/text/text_start.h"

namespace zephrin::core::json {
namespace {

// One body serves both library types: json and ordered_json share the same value_t enumeration, so
// the case labels fit either.
template <class Json>
std::string found_in(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return found_value(JsonKind::Null);
    case nlohmann::json::value_t::boolean:
      return found_value(JsonKind::Boolean, value.template get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
      return found_value(JsonKind::Integer, std::to_string(value.template get<std::int64_t>()));
    // The library's parser stores non-negative integers as unsigned. Reading them as int64_t would
    // show values above 9223372036854775807 as negative.
    case nlohmann::json::value_t::number_unsigned:
      return found_value(JsonKind::Integer, std::to_string(value.template get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
      return found_value(JsonKind::Float, float_text(value.template get<double>()));
    case nlohmann::json::value_t::string:
      return found_value(JsonKind::String, value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return found_value(JsonKind::Sequence);
    case nlohmann::json::value_t::object: return found_value(JsonKind::Map);
    default: return "value";  // binary and discarded values do not come from parsed text
  }
}

}  // namespace

std::string found_value(JsonKind kind, std::string_view text) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return fmt::format("boolean `{}`", text);
    case JsonKind::Integer: return fmt::format("integer `{}`", text_start(text));
    case JsonKind::Float: return fmt::format("floating point `{}`", text_start(text));
    // Shortened before quoting, so the cut cannot split an escape sequence or lose the closing
    // quote.
    case JsonKind::String: return "string " + debug_quote(text_start(text));
    case JsonKind::Sequence: return "sequence";
    case JsonKind::Map: return "map";
  }
  return "value";
}

std::string found_value(const nlohmann::json& value) { return found_in(value); }
std::string found_value(const nlohmann::ordered_json& value) { return found_in(value); }

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // 2.0 formats as "2" and becomes "2.0", while 2.5 and 1e+20 already contain a mark that keeps
  // them from looking like integers.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": inf and nan stay as they are
  return text;
}

std::string expect_struct(std::string_view name) { return fmt::format("struct {}", name); }

std::string expect_one_of(std::span<const std::string_view> variants) {
  if (variants.empty()) return "there are no variants";
  if (variants.size() == 1) return fmt::format("`{}`", variants[0]);
  if (variants.size() == 2) return fmt::format("`{}` or `{}`", variants[0], variants[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", variants[i]);
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

// A record with two fields given a third array element reports length 3, against an expected text
// that says "with 2 elements".
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// JsonReader::record calls this after the key has matched a declared field, so its length is
// bounded without shortening.
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_variant(std::string_view name, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", text_start(name), expected);
}

}  // namespace zephrin::core::json
