#include "lsp/json_read.h"

#include <limits>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "core/text/rust_escape.h"

namespace zephrin::lsp {
namespace {

// Texts from outside can be long; an error text shows only their start.
std::string shown(const std::string& text) {
  constexpr std::size_t kMax = 200;
  if (text.size() <= kMax) return text;
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return "string " + core::debug_quote(shown(value.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

/// An integer within [low, high], named `expected` in errors.
template <class T>
ReadResult<T> read_integer(const Json& value, std::string_view expected) {
  constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= high) return static_cast<T>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= low && (n < 0 || static_cast<std::uint64_t>(n) <= high)) return static_cast<T>(n);
  } else {
    return invalid_type(value, expected);
  }
  return std::unexpected(fmt::format("invalid value: {}, expected {}", found(value), expected));
}

}  // namespace

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", found(value), expected));
}

std::unexpected<std::string> missing_field(std::string_view name) {
  return std::unexpected(fmt::format("missing field `{}`", name));
}

ReadResult<std::uint32_t> read_u32(const Json& value) { return read_integer<std::uint32_t>(value, "u32"); }
ReadResult<std::uint8_t> read_u8(const Json& value) { return read_integer<std::uint8_t>(value, "u8"); }
ReadResult<std::int64_t> read_i64(const Json& value) { return read_integer<std::int64_t>(value, "i64"); }

ReadResult<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

ReadResult<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

ReadResult<void> read_struct(const Json& value, std::string_view name, std::initializer_list<std::string_view> fields,
                             const FieldReader& field) {
  if (value.is_object()) {
    std::size_t index = 0;
    for (std::string_view member : fields) {
      const auto it = value.find(member);
      auto read = field(index++, it == value.end() ? nullptr : &*it);
      if (!read) return read;
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() < fields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected {} with {} elements", value.size(), name, fields.size()));
    if (value.size() > fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    for (std::size_t index = 0; index < fields.size(); ++index) {
      auto read = field(index, &value[index]);
      if (!read) return read;
    }
    return {};
  }
  return invalid_type(value, name);
}

}  // namespace zephrin::lsp
