/*
 * Turns scalar tokens into C++ values and words the error when one does not fit. The overloads for
 * optionals and vectors pass a lambda to the header's templates, which call back into the plain
 * overload for each value present. Outputs are assigned after the checks, so a failed read leaves
 * them unchanged.
 */
#include "core/json/json_reader.h"

#include <fmt/format.h>

#include <charconv>

namespace zephrin::core::json {

std::string length_text(const RecordShape& shape) {
  const std::size_t n = shape.fields.size();
  return fmt::format("struct {} with {} element{}", shape.name, n, n == 1 ? "" : "s");
}

std::unexpected<JsonFailure> JsonReader::invalid_type(const Token& t, std::string_view expected) const {
  // Qualified because this member hides the free function of the same name.
  return cursor_.fail(core::json::invalid_type(found_value(t), expected));
}

Result<void, JsonFailure> JsonReader::text(const Token& t, std::string& out) {
  if (t.kind != TokenKind::String) return invalid_type(t, kExpectString);
  out = t.text;
  return {};
}

Result<void, JsonFailure> JsonReader::text(const Token& t, std::optional<std::string>& out) {
  return optional(t, out, [this](const Token& v, std::string& s) { return text(v, s); });
}

Result<void, JsonFailure> JsonReader::text_list(const Token& t, std::vector<std::string>& out) {
  return list(t, out, [this](const Token& e, std::string& s) { return text(e, s); });
}

Result<void, JsonFailure> JsonReader::boolean(const Token& t, bool& out) {
  if (t.kind != TokenKind::Bool) return invalid_type(t, kExpectBoolean);
  out = t.boolean;
  return {};
}

template <class N>
Result<void, JsonFailure> JsonReader::integer(const Token& t, N& out, std::string_view expected) {
  // `5.0` stops here as an invalid type; `-1` for a u32 passes and fails below as an invalid
  // value.
  if (t.kind != TokenKind::Number || !t.integer) return invalid_type(t, expected);
  const char* begin = t.text.data();
  const char* end = begin + t.text.size();
  N v = 0;
  // Parses into N directly, so 4294967296 for a u32 is reported as out of range instead of
  // wrapping. The end pointer must also match, or trailing characters would be dropped silently.
  const auto r = std::from_chars(begin, end, v);
  // Out of the type's range, or negative for an unsigned type.
  if (r.ec != std::errc() || r.ptr != end)
    return cursor_.fail(invalid_value(found_value(JsonKind::Integer, t.text), expected));
  out = v;
  return {};
}

Result<void, JsonFailure> JsonReader::u64(const Token& t, std::uint64_t& out) { return integer(t, out, kExpectU64); }

Result<void, JsonFailure> JsonReader::u64(const Token& t, std::optional<std::uint64_t>& out) {
  return optional(t, out, [this](const Token& v, std::uint64_t& n) { return u64(v, n); });
}

Result<void, JsonFailure> JsonReader::u32(const Token& t, std::uint32_t& out) { return integer(t, out, kExpectU32); }

Result<void, JsonFailure> JsonReader::i32(const Token& t, std::int32_t& out) { return integer(t, out, kExpectI32); }

}  // namespace zephrin::core::json
