// Reading described records from JSON: the tools' arguments and the records peers answer with.
// Members are visited in the order the object holds them, keys match byte for byte, unknown keys
// are skipped with their values unlooked-at, the first value that cannot be read ends the reading,
// and only then is the first missing required field named. The error texts are the strict JSON
// reader's words of core/json/json_words.h, so a mistake reads the same wherever it is made.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "agent/types/crates_arg.h"
#include "agent/types/describe.h"
#include "agent/types/enum_union_reader.h"
#include "agent/types/finite_number.h"
#include "core/json/json.h"
#include "core/json/json_words.h"

namespace zephrin::agent {

using core::json::Json;

template <class T>
Result<T, std::string> read_value(Json& value, Width width = Width::count);

namespace record_reading {

/// How a number arrived. An integer without fraction or exponent is an integer; everything else
/// the parser keeps as a double. "-0" cannot be told from a built 0 and reads as the integer 0.
enum class NumberSort { non_negative, negative, floating, not_a_number };

inline NumberSort number_sort(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned: return NumberSort::non_negative;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() < 0 ? NumberSort::negative : NumberSort::non_negative;
    case Json::value_t::number_float: return NumberSort::floating;
    default: return NumberSort::not_a_number;
  }
}

/// An unsigned integer of at most `max`, with `expected` naming its kind.
inline Result<std::uint64_t, std::string> unsigned_number(const Json& value, std::uint64_t max,
                                                          std::string_view expected) {
  switch (number_sort(value)) {
    case NumberSort::non_negative: {
      const std::uint64_t n = value.get<std::uint64_t>();
      if (n > max) return std::unexpected(value_error(value, expected));
      return n;
    }
    case NumberSort::negative: return std::unexpected(value_error(value, expected));
    default: return std::unexpected(type_error(value, expected));
  }
}

inline Result<std::int32_t, std::string> i32_number(const Json& value) {
  switch (number_sort(value)) {
    case NumberSort::non_negative: {
      const std::uint64_t n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::unexpected(value_error(value, core::json::kExpectI32));
      return static_cast<std::int32_t>(n);
    }
    case NumberSort::negative: {
      const std::int64_t n = value.get<std::int64_t>();
      if (n < std::numeric_limits<std::int32_t>::min())
        return std::unexpected(value_error(value, core::json::kExpectI32));
      return static_cast<std::int32_t>(n);
    }
    default: return std::unexpected(type_error(value, core::json::kExpectI32));
  }
}

/// The error of a field that holds an infinity: the reading of a number written past the range of
/// a double (1e400), which no field takes and none may quietly bound.
inline std::string number_past_double(std::string_view key) {
  return "'" + std::string(key) + "' must be a number within the range of a 64-bit float";
}

/// How many met-flags a record needs: one per field, a flattened record's own count for it.
template <DescribedRecord R>
constexpr std::size_t slot_count() {
  std::size_t n = 0;
  for_each_field<R>([&](const auto& spec) {
    using T = typename std::remove_cvref_t<decltype(spec)>::Type;
    if constexpr (DescribedRecord<T>) {
      if (spec.presence == Presence::flattened) {
        n += slot_count<T>();
        return;
      }
    }
    n += 1;
  });
  return n;
}

/// Reads `value` into the field of `record` that `key` names, if any. Gives whether a field
/// matched; a failure goes to `error`.
template <DescribedRecord R>
bool read_member(R& record, std::string_view key, Json& value, std::span<bool> met, std::optional<std::string>& error) {
  bool matched = false;
  std::size_t slot = 0;
  for_each_field<R>([&](const auto& spec) {
    if (matched) return;
    using T = typename std::remove_cvref_t<decltype(spec)>::Type;
    if constexpr (DescribedRecord<T>) {
      if (spec.presence == Presence::flattened) {
        constexpr std::size_t n = slot_count<T>();
        matched = read_member(record.*spec.member, key, value, met.subspan(slot, n), error);
        slot += n;
        return;
      }
    }
    const std::size_t here = slot++;
    if (spec.key.size() != key.size() || spec.key != key) return;
    matched = true;
    if (met[here]) {
      error = core::json::duplicate_field(key);
      return;
    }
    met[here] = true;
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
      error = number_past_double(key);
      return;
    }
    Result<T, std::string> read = read_value<T>(value, spec.width);
    if (read) {
      record.*spec.member = std::move(*read);
    } else {
      error = std::move(read.error());
    }
  });
  return matched;
}

/// The key of the first required field, in declaration order, that was not met.
template <DescribedRecord R>
std::optional<std::string_view> first_missing(std::span<const bool> met) {
  std::optional<std::string_view> missing;
  std::size_t slot = 0;
  for_each_field<R>([&](const auto& spec) {
    using T = typename std::remove_cvref_t<decltype(spec)>::Type;
    if constexpr (DescribedRecord<T>) {
      if (spec.presence == Presence::flattened) {
        constexpr std::size_t n = slot_count<T>();
        if (!missing) missing = first_missing<T>(met.subspan(slot, n));
        slot += n;
        return;
      }
    }
    const std::size_t here = slot++;
    if (!missing && !met[here] && !is_optional_field(spec)) missing = spec.key;
  });
  return missing;
}

/// The fields of R from the members of `object`, which must be a JSON object.
template <DescribedRecord R>
Result<R, std::string> read_fields(Json& object) {
  R record{};
  std::array<bool, slot_count<R>()> met{};
  std::optional<std::string> error;
  // The object's own storage: members in the order the text listed them, a repeated key visible.
  for (auto& [key, value] : object.get_ref<Json::object_t&>()) {
    read_member(record, key, value, std::span<bool>(met), error);
    if (error) return std::unexpected(std::move(*error));
  }
  if (std::optional<std::string_view> missing = first_missing<R>(std::span<const bool>(met)))
    return std::unexpected(core::json::missing_field(*missing));
  return record;
}

template <class>
inline constexpr bool kUnreadable = false;

}  // namespace record_reading

/// One value of a field, list element or union alternative. `width` names the kind of a 64-bit
/// unsigned field: a count ("usize") or a u64.
template <class T>
Result<T, std::string> read_value(Json& value, Width width) {
  using namespace record_reading;
  if constexpr (kIsOptional<T>) {
    using Inner = typename T::value_type;
    if (value.is_null()) return T{};
    if constexpr (std::is_same_v<Inner, CratesArg>) {
      // The crates argument reads its own two forms and has its own message.
      return CratesArg::from_json(std::move(value));
    } else {
      Result<Inner, std::string> inner = read_value<Inner>(value, width);
      if (!inner) return std::unexpected(std::move(inner.error()));
      return T(std::move(*inner));
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(type_error(value, core::json::kExpectString));
    return std::move(value.get_ref<std::string&>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(type_error(value, core::json::kExpectBoolean));
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    Result<std::uint64_t, std::string> n =
        unsigned_number(value, std::numeric_limits<std::uint32_t>::max(), core::json::kExpectU32);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint32_t>(*n);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return unsigned_number(value, std::numeric_limits<std::uint64_t>::max(),
                           width == Width::u64 ? core::json::kExpectU64 : core::json::kExpectUsize);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return i32_number(value);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) return std::unexpected(type_error(value, core::json::kExpectF64));
    return value.get<double>();
  } else if constexpr (std::is_same_v<T, FiniteNumber>) {
    if (!value.is_number()) return std::unexpected(type_error(value, core::json::kExpectF64));
    std::optional<FiniteNumber> n = FiniteNumber::from(value.get<double>());
    if (!n) return std::unexpected(value_error(value, core::json::kExpectF64));
    return *n;
  } else if constexpr (std::is_same_v<T, Json>) {
    return std::move(value);
  } else if constexpr (kIsVector<T>) {
    if (!value.is_array()) return std::unexpected(type_error(value, core::json::kExpectSequence));
    T list;
    list.reserve(value.size());
    for (Json& element : value) {
      auto read = read_value<typename T::value_type>(element, width);
      if (!read) return std::unexpected(std::move(read.error()));
      list.push_back(std::move(*read));
    }
    return list;
  } else if constexpr (DescribedEnum<T>) {
    return read_enum<T>(value, Forms::plain);
  } else if constexpr (DescribedUnion<T>) {
    return read_union<T>(value, Forms::plain, [](auto alternative, Json& fields) {
      return read_fields<typename decltype(alternative)::type>(fields);
    });
  } else if constexpr (DescribedRecord<T>) {
    if (!value.is_object()) return std::unexpected(type_error(value, core::json::expect_struct(Describe<T>::name)));
    return read_fields<T>(value);
  } else {
    static_assert(kUnreadable<T>, "no JSON reading for this field type");
  }
}

/// A described record from a JSON object; any other value fails as "expected struct {name}".
template <DescribedRecord R>
Result<R, std::string> read_record(Json value) {
  return read_value<R>(value);
}

}  // namespace zephrin::agent
