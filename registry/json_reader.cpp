/*
 * Holds the readers for single values, string lists and feature maps, and the wording of failures.
 * Each reader gets a token the cursor has already produced, checks its kind, and either fills
 * `out` or returns a JsonFailure. Lists and maps pull further tokens from the same cursor, so
 * values must be consumed in the order of the text. Failures carry an offset, which describe turns
 * into a line and column for document.
 */
#include "registry/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/logging/log.h"
#include "core/text/json_words.h"

namespace zephrin::registry {

std::string length_text(const RecordShape& shape) {
  const std::size_t n = shape.fields.size();
  return fmt::format("struct {} with {} element{}", shape.name, n, n == 1 ? "" : "s");
}

std::unexpected<JsonFailure> JsonReader::invalid_type(const Token& t, std::string_view expected) const {
  return cursor_.fail(core::invalid_type(core::settings_detail::found_value(t), expected));
}

std::string JsonReader::describe(const JsonFailure& failure) const {
  const std::string_view read = text_.substr(0, std::min(failure.offset, text_.size()));
  const std::size_t newline = read.rfind('\n');
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t column = newline == std::string_view::npos ? read.size() : read.size() - newline - 1;
  return fmt::format("{} at line {} column {}", failure.description, line, column);
}

JsonResult<void> JsonReader::text(const Token& t, std::string& out) {
  if (t.kind != TokenKind::String) return invalid_type(t, core::kExpectString);
  out = t.text;
  return {};
}

JsonResult<void> JsonReader::text(const Token& t, std::optional<std::string>& out) {
  if (t.kind == TokenKind::Null) {
    out.reset();
    return {};
  }
  // emplace() comes before the kind check, so after a failure `out` holds an empty string and not
  // nullopt.
  return text(t, out.emplace());
}

template <class N>
JsonResult<void> JsonReader::unsigned_integer(const Token& t, N& out, std::string_view type) {
  // A number that is not an integer is reported as a wrong type, whereas an integer that does not
  // fit is reported below as a wrong value.
  if (t.kind != TokenKind::Number || !t.integer) return invalid_type(t, type);
  const char* begin = t.text.data();
  const char* end = begin + t.text.size();
  N v = 0;
  // For unsigned types from_chars accepts no minus sign, so -1 fails at once. For 32 bits
  // 4294967295 fits and 4294967296 is out of range. Parsing into `v` leaves `out` untouched on
  // failure.
  const auto r = std::from_chars(begin, end, v);
  // Negative integers and those too large for the type.
  if (r.ec != std::errc() || r.ptr != end)
    return cursor_.fail(core::invalid_value(core::found_value(core::JsonKind::Integer, t.text), type));
  out = v;
  return {};
}

JsonResult<void> JsonReader::u64(const Token& t, std::uint64_t& out) {
  return unsigned_integer(t, out, core::kExpectU64);
}

JsonResult<void> JsonReader::u64(const Token& t, std::optional<std::uint64_t>& out) {
  if (t.kind == TokenKind::Null) {
    out.reset();
    return {};
  }
  return u64(t, out.emplace());
}

JsonResult<void> JsonReader::u32(const Token& t, std::uint32_t& out) {
  return unsigned_integer(t, out, core::kExpectU32);
}

JsonResult<void> JsonReader::boolean(const Token& t, bool& out) {
  if (t.kind != TokenKind::Bool) return invalid_type(t, core::kExpectBoolean);
  out = t.boolean;
  return {};
}

JsonResult<void> JsonReader::text_list(const Token& t, std::vector<std::string>& out) {
  // Collected apart from `out`, which keeps its old content if any element is not a string.
  std::vector<std::string> items;
  auto r = list(t, [&](const Token& e) { return text(e, items.emplace_back()); });
  if (r) out = std::move(items);
  return r;
}

JsonResult<void> JsonReader::feature_map(const Token& t, FeatureMap& out) {
  if (t.kind != TokenKind::ObjectStart) return invalid_type(t, core::kExpectMap);
  FeatureMap map;
  // next_key must be told whether this is the first key, and it gives an empty optional at the end
  // of the object. The value has to be read before the next key is asked for.
  for (bool first = true;; first = false) {
    auto name = cursor_.next_key(first);
    if (!name) return std::unexpected(std::move(name.error()));
    if (!*name) break;
    auto v = cursor_.value();
    if (!v) return std::unexpected(std::move(v.error()));
    std::vector<std::string> entries;
    if (auto r = text_list(*v, entries); !r) return r;
    // Differs from record, which fails on a repeated known field; here the later list replaces the
    // earlier one.
    map.insert_or_assign(std::move(**name), std::move(entries));
  }
  out = std::move(map);
  return {};
}

}  // namespace zephrin::registry
