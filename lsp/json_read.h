// Reading the client's records out of the server's JSON by one set of rules: an object by member
// name (unknown members skipped, null meaning absent for optional fields), or an array holding the
// fields in declaration order. Errors are texts that name what was found and what was expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

namespace zephrin::lsp {

using core::json::Json;

using core::Result;

/// "invalid type: {what value is}, expected {expected}", e.g. `invalid type: string "x", expected u32`.
std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected);
std::unexpected<std::string> missing_field(std::string_view name);

Result<std::uint32_t, std::string> read_u32(const Json& value);
Result<std::uint8_t, std::string> read_u8(const Json& value);
Result<std::int64_t, std::string> read_i64(const Json& value);
Result<bool, std::string> read_bool(const Json& value);
Result<std::string, std::string> read_string(const Json& value);

/// Called for each declared field, in declaration order, with its value: null when an object lacks
/// the member (an object's null member, or an array's null element, is passed as it is).
using FieldReader = std::function<Result<void, std::string>(std::size_t index, const Json* value)>;

/// Reads `value` as the record `name` ("struct Range" in the texts) with the member names `fields`.
Result<void, std::string> read_struct(const Json& value, std::string_view name,
                                      std::initializer_list<std::string_view> fields, const FieldReader& field);

/// Reads a record of type T: `field(record, index, value)` stores field `index`.
template <class T, class F>
Result<T, std::string> read_record(const Json& value, std::string_view name,
                                   std::initializer_list<std::string_view> fields, F field) {
  T record{};
  auto read = read_struct(value, name, fields, [&](std::size_t i, const Json* v) { return field(record, i, v); });
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

/// Stores a read value in `member`, or passes the error on.
template <class T>
Result<void, std::string> store(T& member, Result<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  member = std::move(*read);
  return {};
}

/// A required field: missing gives "missing field `{name}`".
template <class T, class F>
Result<T, std::string> read_required(const Json* value, std::string_view name, F read) {
  if (value == nullptr) return missing_field(name);
  return read(*value);
}

/// An optional field: missing or null is absent.
template <class T, class F>
Result<std::optional<T>, std::string> read_optional(const Json* value, F read) {
  if (value == nullptr || value->is_null()) return std::optional<T>();
  auto read_value = read(*value);
  if (!read_value) return std::unexpected(std::move(read_value.error()));
  return std::optional<T>(std::move(*read_value));
}

/// A JSON array whose every element reads.
template <class T, class F>
Result<std::vector<T>, std::string> read_list(const Json& value, F read) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    auto item = read(element);
    if (!item) return std::unexpected(std::move(item.error()));
    list.push_back(std::move(*item));
  }
  return list;
}

}  // namespace zephrin::lsp
