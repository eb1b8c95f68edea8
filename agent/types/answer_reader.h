// Reading described records back from the desktop window's answers. Beside the object form a
// record may come as an array of its fields in declaration order, an enumeration as its name or as
// a map with that one key, and a segment's kind as its name or its index: the window writes these
// records with a serialiser that allows every such form, so the reader takes them all. Keys match
// byte for byte, unknown keys are skipped unlooked-at, the first value that cannot be read ends
// the reading, and then the first missing required field is named.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "agent/types/describe.h"
#include "agent/types/record_reader.h"
#include "core/json/json.h"
#include "core/json/json_words.h"

namespace zephrin::agent::answer_reading {

using core::json::Json;

template <class T>
using Read = std::expected<T, std::string>;

/// Where a record stands, which decides how an array with too many elements is refused: a record
/// read straight from an answer's result ("fewer elements in array"), or one inside a run answer
/// ("{n} elements in sequence").
enum class Place { result, nested };

template <class T>
Read<T> read(Json& value, Width width, Place place);

using record_reading::Forms;
using record_reading::type_error;

template <DescribedRecord R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<R>::fields)>>;
}

inline std::string elements(std::size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

/// The fields of R from an object's members.
template <DescribedRecord R>
Read<R> read_object(Json& object, Place place) {
  R record{};
  std::array<bool, field_count<R>()> met{};
  std::optional<std::string> error;
  for (auto& [key, value] : object.items()) {
    std::size_t slot = 0;
    for_each_field<R>([&](const auto& spec) {
      const std::size_t here = slot++;
      if (error || spec.key != key) return;
      using T = typename std::remove_cvref_t<decltype(spec)>::Type;
      if (met[here]) {
        error = core::json::duplicate_field(key);
        return;
      }
      met[here] = true;
      Read<T> field = read<T>(value, spec.width, place);
      if (field) record.*spec.member = std::move(*field);
      else error = std::move(field.error());
    });
    if (error) return std::unexpected(std::move(*error));
  }
  std::size_t slot = 0;
  for_each_field<R>([&](const auto& spec) {
    if (!error && !met[slot] && !is_optional_field(spec)) error = core::json::missing_field(spec.key);
    ++slot;
  });
  if (error) return std::unexpected(std::move(*error));
  return record;
}

/// The fields of R from an array's elements, in declaration order. Inside a run answer optional
/// fields may be left off the end (its writer gives them defaults); a result's own record must
/// have them all. `what` names the record in the length refusals ("struct Name").
template <DescribedRecord R>
Read<R> read_array(Json& array, Place place, std::string_view what) {
  R record{};
  constexpr std::size_t n = field_count<R>();
  std::optional<std::string> error;
  std::size_t index = 0;
  for_each_field<R>([&](const auto& spec) {
    const std::size_t here = index++;
    if (error) return;
    using T = typename std::remove_cvref_t<decltype(spec)>::Type;
    if (here >= array.size()) {
      if (place == Place::result || !is_optional_field(spec))
        error = core::json::invalid_length(here, fmt::format("{} with {}", what, elements(n)));
      return;
    }
    Read<T> field = read<T>(array[here], spec.width, place);
    if (field) record.*spec.member = std::move(*field);
    else error = std::move(field.error());
  });
  if (error) return std::unexpected(std::move(*error));
  if (array.size() > n)
    return std::unexpected(core::json::invalid_length(array.size(), place == Place::result
                                                                        ? std::string("fewer elements in array")
                                                                        : fmt::format("{} in sequence", elements(n))));
  return record;
}

template <DescribedRecord R>
Read<R> read_record(Json& value, Place place) {
  const std::string what = core::json::expect_struct(Describe<R>::name);
  if (value.is_object()) return read_object<R>(value, place);
  if (value.is_array()) return read_array<R>(value, place, what);
  return std::unexpected(type_error(value, what));
}

/// The kinds that read the same wherever they stand: the tools' own reader takes them.
template <class T>
inline constexpr bool kIsLeaf =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> ||
    std::is_same_v<T, FiniteNumber> || std::is_same_v<T, Json>;

template <class T>
Read<T> read(Json& value, Width width, Place place) {
  if constexpr (kIsOptional<T>) {
    if (value.is_null()) return T{};
    Read<typename T::value_type> inner = read<typename T::value_type>(value, width, place);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (kIsLeaf<T>) {
    return read_value<T>(value, width);
  } else if constexpr (kIsVector<T>) {
    if (!value.is_array()) return std::unexpected(type_error(value, core::json::kExpectSequence));
    T list;
    list.reserve(value.size());
    for (Json& element : value) {
      auto item = read<typename T::value_type>(element, width, place);
      if (!item) return std::unexpected(std::move(item.error()));
      list.push_back(std::move(*item));
    }
    return list;
  } else if constexpr (DescribedEnum<T>) {
    return record_reading::read_enum<T>(value, Forms::all);
  } else if constexpr (DescribedUnion<T>) {
    return record_reading::read_union<T>(value, Forms::all, [place](auto alternative, Json& fields) {
      using A = typename decltype(alternative)::type;
      if (!fields.is_array()) return read_object<A>(fields, place);
      // A segment's own defaults (an unset `truncated`) may be left off wherever it stands.
      return read_array<A>(fields, Place::nested,
                           fmt::format("struct variant {}::{}", Describe<T>::name, Describe<A>::name));
    });
  } else if constexpr (DescribedRecord<T>) {
    return read_record<T>(value, place);
  } else {
    static_assert(record_reading::kUnreadable<T>, "no reading of window answers for this field type");
  }
}

}  // namespace zephrin::agent::answer_reading
