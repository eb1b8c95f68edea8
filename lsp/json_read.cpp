/*
 * Turns JSON values into typed C++ values, or into an error text that says what was found and what
 * was expected. The scalar readers check the JSON kind first and, for integers, then the range. A
 * record goes through read_struct, which walks the declared fields and hands each value to a
 * callback that does the storing; the first error ends the walk.
 */
#include "lsp/json_read.h"

#include <limits>

#include <fmt/format.h>

#include "core/json/json_words.h"
#include "core/logging/log.h"

namespace zephrin::lsp {
namespace {

std::string found(const Json& value) {
  // A float keeps the JSON library's own text, which these errors have always shown.
  if (value.is_number_float()) return core::json::found_value(core::json::JsonKind::Float, core::json::to_text(value));
  return core::json::found_value(value);
}

/// An integer within [low, high], named `expected` in errors.
template <class T>
Result<T, std::string> read_integer(const Json& value, std::string_view expected) {
  // The bounds differ in signedness so that one pair fits u8, u32 and i64: low may be negative,
  // while high is compared with unsigned values up to 2^64 - 1.
  constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  // The library also counts an unsigned number as an integer, so this test comes first; 2^63 read
  // as i64 is then refused by the range instead of wrapping.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= high) return static_cast<T>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // A negative n is settled before the cast, which would turn -5 into a huge unsigned number and
    // refuse a valid i64. For u8, -1 fails against low = 0 and gives an invalid value, not an
    // invalid type.
    if (n >= low && (n < 0 || static_cast<std::uint64_t>(n) <= high)) return static_cast<T>(n);
  } else {
    return invalid_type(value, expected);
  }
  return std::unexpected(core::json::invalid_value(found(value), expected));
}

}  // namespace

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return std::unexpected(core::json::invalid_type(found(value), expected));
}

std::unexpected<std::string> missing_field(std::string_view name) {
  return std::unexpected(core::json::missing_field(name));
}

Result<std::uint32_t, std::string> read_u32(const Json& value) {
  return read_integer<std::uint32_t>(value, core::json::kExpectU32);
}
Result<std::uint8_t, std::string> read_u8(const Json& value) {
  return read_integer<std::uint8_t>(value, core::json::kExpectU8);
}
Result<std::int64_t, std::string> read_i64(const Json& value) { return read_integer<std::int64_t>(value, "i64"); }

Result<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, core::json::kExpectBoolean);
  return value.get<bool>();
}

Result<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, core::json::kExpectString);
  return value.get<std::string>();
}

Result<void, std::string> read_struct(const Json& value, std::string_view name,
                                      std::initializer_list<std::string_view> fields, const FieldReader& field) {
  if (value.is_object()) {
    std::size_t index = 0;
    for (std::string_view member : fields) {
      const auto it = value.find(member);
      // A missing member still reaches the callback, as null, so the callback decides whether that
      // field is required.
      auto read = field(index++, it == value.end() ? nullptr : &*it);
      if (!read) return read;
    }
    return {};
  }
  if (value.is_array()) {
    // An array has no names to match, so its length must be exact: for two fields, one element is
    // reported as too few and three as too many, before any field is read.
    if (value.size() < fields.size())
      return std::unexpected(
          core::json::invalid_length(value.size(), fmt::format("{} with {} elements", name, fields.size())));
    if (value.size() > fields.size())
      return std::unexpected(core::json::invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t index = 0; index < fields.size(); ++index) {
      auto read = field(index, &value[index]);
      if (!read) return read;
    }
    return {};
  }
  return invalid_type(value, name);
}

}  // namespace zephrin::lsp
