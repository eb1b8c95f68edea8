// Writing described records as JSON: keys in field order, absent optional fields left out, the
// fields that say so left out while they hold their default, enumerations as their names, tagged
// unions with their tag first, a number that is NaN or infinite as null.
#pragma once

#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent/types/crates_arg.h"
#include "agent/types/describe.h"
#include "agent/types/finite_number.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

template <class T>
Json write_value(T value);

/// Appends the fields of `record` to `object`, in declaration order.
template <DescribedRecord R>
void append_fields(Json& object, R record) {
  for_each_field<R>([&](const auto& spec) {
    using T = typename std::remove_cvref_t<decltype(spec)>::Type;
    T& value = record.*spec.member;
    const std::string key(spec.key);
    if constexpr (DescribedRecord<T>) {
      if (spec.presence == Presence::flattened) {
        append_fields(object, std::move(value));
        return;
      }
    }
    if constexpr (kIsOptional<T>) {
      if (value) object[key] = write_value(std::move(*value));
    } else {
      if (spec.presence == Presence::omitted_default) {
        if constexpr (std::is_same_v<T, bool>) {
          if (!value) return;
        } else if constexpr (kIsVector<T>) {
          if (value.empty()) return;
        }
      }
      object[key] = write_value(std::move(value));
    }
  });
}

template <class>
inline constexpr bool kUnwritable = false;

/// The JSON form of one value of a field, list element or union alternative.
template <class T>
Json write_value(T value) {
  if constexpr (requires { Describe<T>::write(std::move(value)); }) {
    return Describe<T>::write(std::move(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t>) {
    return Json(std::move(value));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, FiniteNumber>) {
    return Json(value.value());
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, CratesArg>) {
    return CratesArg::to_json(value);
  } else if constexpr (kIsVector<T>) {
    Json array = Json::array();
    for (auto& element : value) array.push_back(write_value(std::move(element)));
    return array;
  } else if constexpr (DescribedEnum<T>) {
    return Json(std::string(enum_name(value)));
  } else if constexpr (DescribedUnion<T>) {
    return std::visit(
        [](auto&& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          Json object = Json::object();
          object[std::string(Describe<T>::tag)] = std::string(Describe<A>::name);
          append_fields(object, std::move(alternative));
          return object;
        },
        std::move(value.alternatives));
  } else if constexpr (DescribedRecord<T>) {
    Json object = Json::object();
    append_fields(object, std::move(value));
    return object;
  } else {
    static_assert(kUnwritable<T>, "no JSON form for this field type");
  }
}

/// Why `value` cannot become JSON text (a string that is not UTF-8), or nothing when it can.
std::optional<std::string> json_text_problem(const Json& value);

/// The writer that every tool result shares: the record's object, or `ToolError::Failed` with
/// "could not serialize the result: " and the reason.
template <DescribedRecord R>
std::expected<Json, ToolError> encode_tool_result(R record) {
  Json object = write_value(std::move(record));
  if (std::optional<std::string> problem = json_text_problem(object))
    return std::unexpected(ToolError::failed("could not serialize the result: " + *problem));
  return object;
}

}  // namespace zephrin::agent
