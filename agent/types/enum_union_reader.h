// Reading an enumeration and a tagged union from JSON, for both readers of described records: the
// tools' arguments, which take the plain forms only, and the desktop window's answers, which take
// every form the window's serialiser writes. A union's chosen alternative is read by the caller,
// whose rules for records differ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent/types/describe.h"
#include "core/error.h"
#include "core/json/json.h"
#include "core/json/json_words.h"

namespace zephrin::agent {

using core::json::Json;

/// A read that failed gives the reader's message, without line or column
/// (`Result<T, std::string>`).
using core::Result;

namespace record_reading {

inline std::string type_error(const Json& found, std::string_view expected) {
  return core::json::invalid_type(core::json::found_value(found), expected);
}

inline std::string value_error(const Json& found, std::string_view expected) {
  return core::json::invalid_value(core::json::found_value(found), expected);
}

/// The forms an enumeration or a union may come in.
enum class Forms {
  /// An enumeration as its name; a union as an object whose tag names the alternative.
  plain,
  /// Also an enumeration as a map whose one key is its name, with null or {} as its value; a union
  /// as an array of its tag and then the alternative's fields; a tag as the alternative's index.
  all,
};

template <class T, std::size_t N>
std::array<std::string_view, N> names_of(const std::array<T, N>& entries) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = entries[i].name;
  return names;
}

template <class Variant>
struct Alternatives;
template <class... A>
struct Alternatives<std::variant<A...>> {
  static constexpr std::array<std::string_view, sizeof...(A)> names{Describe<A>::name...};
};

/// The index of the variant that `name` names.
inline Result<std::size_t, std::string> variant_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::unexpected(core::json::unknown_variant(name, core::json::expect_one_of(names)));
}

template <DescribedEnum E>
Result<E, std::string> read_enum(const Json& value, Forms forms) {
  const auto names = names_of(Describe<E>::variants);
  Result<std::size_t, std::string> index;
  if (value.is_string()) {
    index = variant_index(names, value.get_ref<const std::string&>());
  } else if (forms == Forms::plain) {
    return std::unexpected(type_error(value, "enum " + std::string(Describe<E>::name)));
  } else if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(value_error(value, "map with a single key"));
    auto member = value.begin();
    index = variant_index(names, member.key());
    if (index && !member->is_null() && !(member->is_object() && member->empty()))
      return std::unexpected(type_error(*member, "unit"));
  } else {
    return std::unexpected(type_error(value, "string or map"));
  }
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

/// Which alternative of U a tag value names.
template <DescribedUnion U>
Result<std::size_t, std::string> read_tag(const Json& tag, Forms forms) {
  constexpr auto& names = Alternatives<decltype(U::alternatives)>::names;
  if (tag.is_string()) return variant_index(names, tag.get_ref<const std::string&>());
  if (forms == Forms::all && tag.is_number_unsigned()) {
    if (tag.get<std::uint64_t>() < names.size()) return static_cast<std::size_t>(tag.get<std::uint64_t>());
    return std::unexpected(value_error(tag, "variant index 0 <= i < " + std::to_string(names.size())));
  }
  return std::unexpected(type_error(tag, "variant identifier"));
}

/// A tagged union. Once the tag is read it is taken out of `value`, and
/// `read_alternative(std::type_identity<A>{}, value)` reads the chosen alternative A from what is
/// left: an object of its fields, or an array of them.
template <DescribedUnion U, class ReadAlternative>
Result<U, std::string> read_union(Json& value, Forms forms, ReadAlternative&& read_alternative) {
  using Variant = decltype(U::alternatives);
  const std::string tag_key(Describe<U>::tag);
  Result<std::size_t, std::string> chosen;
  if (value.is_object()) {
    auto tag = value.find(tag_key);
    if (tag == value.end()) return std::unexpected(core::json::missing_field(tag_key));
    chosen = read_tag<U>(*tag, forms);
    if (chosen) value.erase(tag);
  } else if (forms == Forms::all && value.is_array()) {
    if (value.empty()) return std::unexpected(core::json::missing_field(tag_key));
    chosen = read_tag<U>(value[0], forms);
    if (chosen) value.erase(value.begin());
  } else {
    return std::unexpected(type_error(value, "internally tagged enum " + std::string(Describe<U>::name)));
  }
  if (!chosen) return std::unexpected(std::move(chosen.error()));

  std::optional<Result<U, std::string>> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       if (I != *chosen) return;
       using A = std::variant_alternative_t<I, Variant>;
       Result<A, std::string> alternative = read_alternative(std::type_identity<A>{}, value);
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

}  // namespace record_reading
}  // namespace zephrin::agent
