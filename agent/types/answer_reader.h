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
#include "agent/types/json.h"
#include "agent/types/record_reader.h"
#include "core/text/json_words.h"

namespace zephrin::agent::answer_reading {

template <class T>
using Read = std::expected<T, std::string>;

/// Where a record stands, which decides how an array with too many elements is refused: a record
/// read straight from an answer's result ("fewer elements in array"), or one inside a run answer
/// ("{n} elements in sequence").
enum class Place { result, nested };

template <class T>
Read<T> read(Json& value, Width width, Place place);

using record_reading::Alternatives;
using record_reading::names_of;
using record_reading::type_error;
using record_reading::value_error;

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
        error = core::duplicate_field(key);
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
    if (!error && !met[slot] && !is_optional_field(spec)) error = core::missing_field(spec.key);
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
      if (place == Place::result || !is_optional_field(spec)) error = core::invalid_length(here, fmt::format("{} with {}", what, elements(n)));
      return;
    }
    Read<T> field = read<T>(array[here], spec.width, place);
    if (field) record.*spec.member = std::move(*field);
    else error = std::move(field.error());
  });
  if (error) return std::unexpected(std::move(*error));
  if (array.size() > n)
    return std::unexpected(core::invalid_length(
        array.size(), place == Place::result ? std::string("fewer elements in array")
                                             : fmt::format("{} in sequence", elements(n))));
  return record;
}

template <DescribedRecord R>
Read<R> read_record(Json& value, Place place) {
  const std::string what = core::expect_struct(Describe<R>::name);
  if (value.is_object()) return read_object<R>(value, place);
  if (value.is_array()) return read_array<R>(value, place, what);
  return std::unexpected(type_error(value, what));
}

/// A unit enumeration: its name, or a map whose one key is its name and whose value is null or {}.
template <DescribedEnum E>
Read<E> read_enum(const Json& value) {
  const auto names = names_of(Describe<E>::variants);
  auto by_name = [&](const std::string& text) -> Read<E> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return static_cast<E>(i);
    return std::unexpected(core::unknown_variant(text, core::expect_one_of(names)));
  };
  if (value.is_string()) return by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(value_error(value, "map with a single key"));
    auto member = value.begin();
    Read<E> named = by_name(member.key());
    if (!named) return named;
    if (!member->is_null() && !(member->is_object() && member->empty()))
      return std::unexpected(type_error(*member, "unit"));
    return named;
  }
  return std::unexpected(type_error(value, "string or map"));
}

/// Which alternative a tag value names: its name, or its index.
template <DescribedUnion U>
Read<std::size_t> read_tag(const Json& tag) {
  constexpr auto& names = Alternatives<decltype(U::alternatives)>::names;
  if (tag.is_string()) {
    const std::string& text = tag.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return i;
    return std::unexpected(core::unknown_variant(text, core::expect_one_of(names)));
  }
  if (tag.is_number_unsigned()) {
    if (tag.get<std::uint64_t>() < names.size()) return static_cast<std::size_t>(tag.get<std::uint64_t>());
    return std::unexpected(value_error(tag, fmt::format("variant index 0 <= i < {}", names.size())));
  }
  return std::unexpected(type_error(tag, "variant identifier"));
}

/// A tagged union: an object with the tag beside the alternative's fields, or an array of the tag
/// and then the alternative's fields.
template <DescribedUnion U>
Read<U> read_union(Json& value, Place place) {
  using Variant = decltype(U::alternatives);
  const std::string tag_key(Describe<U>::tag);
  std::optional<std::size_t> chosen;
  Json rest;
  if (value.is_object()) {
    rest = Json::object();
    for (auto& [key, member] : value.items()) {
      if (key != tag_key) {
        rest[key] = std::move(member);
        continue;
      }
      Read<std::size_t> tag = read_tag<U>(member);
      if (!tag) return std::unexpected(std::move(tag.error()));
      chosen = *tag;
    }
  } else if (value.is_array()) {
    rest = Json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) {
        rest.push_back(std::move(value[i]));
        continue;
      }
      Read<std::size_t> tag = read_tag<U>(value[0]);
      if (!tag) return std::unexpected(std::move(tag.error()));
      chosen = *tag;
    }
  } else {
    return std::unexpected(type_error(value, "internally tagged enum " + std::string(Describe<U>::name)));
  }
  if (!chosen) return std::unexpected(core::missing_field(tag_key));

  std::optional<Read<U>> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       if (I != *chosen) return;
       using A = std::variant_alternative_t<I, Variant>;
       const std::string what = fmt::format("struct variant {}::{}", Describe<U>::name, Describe<A>::name);
       // A segment's own defaults (an unset `truncated`) may be left off wherever it stands.
       Read<A> alternative = rest.is_array() ? read_array<A>(rest, Place::nested, what) : read_object<A>(rest, place);
       if (!alternative) {
         result = std::unexpected(std::move(alternative.error()));
         return;
       }
       result = U{Variant(std::in_place_index<I>, std::move(*alternative))};
     }()),
     ...);
  }(std::make_index_sequence<std::variant_size_v<Variant>>{});
  return std::move(*result);
}

/// The kinds that read the same wherever they stand: the tools' own reader takes them.
template <class T>
inline constexpr bool kIsLeaf = std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                                std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                                std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> ||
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
    if (!value.is_array()) return std::unexpected(type_error(value, core::kExpectSequence));
    T list;
    list.reserve(value.size());
    for (Json& element : value) {
      auto item = read<typename T::value_type>(element, width, place);
      if (!item) return std::unexpected(std::move(item.error()));
      list.push_back(std::move(*item));
    }
    return list;
  } else if constexpr (DescribedEnum<T>) {
    return read_enum<T>(value);
  } else if constexpr (DescribedUnion<T>) {
    return read_union<T>(value, place);
  } else if constexpr (DescribedRecord<T>) {
    return read_record<T>(value, place);
  } else {
    static_assert(record_reading::kUnreadable<T>, "no reading of window answers for this field type");
  }
}

}  // namespace zephrin::agent::answer_reading
