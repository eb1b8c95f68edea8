// One declarative description per record, enumeration and tagged union of the tool layer: its
// name, its documentation text and its fields in declaration order. The JSON writers, the request
// readers and the schema generator all walk the same description, so a record's key order, its
// schema's property order and what a reader accepts cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace zephrin::agent {

/// Specialised once per described type, beside the type.
///
/// A record: `name`, `doc` (may be empty) and `fields`, a tuple of `field(...)` entries.
/// A unit enumeration: `name`, `doc` and `variants`, the JSON names in declaration order (the
/// enumerators must be 0, 1, 2, ...).
/// A tagged union (a struct whose one member `alternatives` is a std::variant of records): `name`,
/// `doc`, `tag` (the key naming the variant); each alternative's own description gives its `name`
/// (the tag value), `doc` and `fields`.
/// A record or union whose JSON form is shared with a layer that cannot use descriptions may also
/// give `write`, a static function from the value to its JSON; the writer then calls it, while the
/// readers and the schema still walk the description, which its JSON must match.
template <class T>
struct Describe;

/// What a missing key means to a reader, and whether the writer leaves a value out. Optional
/// fields (std::optional) are absent when missing or null and are left out when absent, whatever
/// their presence says.
enum class Presence {
  required,         // a reader needs the key; always written
  defaulted,        // missing reads as false or empty; always written; the schema names the default
  omitted_default,  // missing reads as false or empty; written only when true or not empty
  flattened,        // a described record whose fields stand in the enclosing object
};

/// The schema form of a 64-bit unsigned field: a machine-word count ("uint") or a u64.
enum class Width { count, u64 };

template <class R, class T>
struct FieldSpec {
  using Record = R;
  using Type = T;

  std::string_view key;
  T R::*member;
  std::string_view doc{};
  Presence presence = Presence::required;
  Width width = Width::count;

  constexpr FieldSpec described(std::string_view text) const {
    FieldSpec f = *this;
    f.doc = text;
    return f;
  }
  constexpr FieldSpec defaulted() const { return with(Presence::defaulted); }
  constexpr FieldSpec omitted_when_default() const { return with(Presence::omitted_default); }
  constexpr FieldSpec flattened() const { return with(Presence::flattened); }
  constexpr FieldSpec u64() const {
    FieldSpec f = *this;
    f.width = Width::u64;
    return f;
  }

 private:
  constexpr FieldSpec with(Presence p) const {
    FieldSpec f = *this;
    f.presence = p;
    return f;
  }
};

template <class R, class T>
constexpr FieldSpec<R, T> field(std::string_view key, T R::*member) {
  return FieldSpec<R, T>{key, member};
}

/// One variant of a unit enumeration: its JSON name and its documentation text (may be empty).
struct EnumVariant {
  std::string_view name;
  std::string_view doc{};
};

template <class T>
concept DescribedRecord = requires { Describe<T>::fields; };

template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires { Describe<T>::variants; };

template <class T>
concept DescribedUnion = requires(T t) {
  Describe<T>::tag;
  t.alternatives.index();
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsOptional = IsOptional<T>::value;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
inline constexpr bool kIsVector = IsVector<T>::value;

/// Calls `f` with each field description of record R, in declaration order.
template <DescribedRecord R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... spec) { (f(spec), ...); }, Describe<R>::fields);
}

/// Whether a reader may find the field missing: its type is optional or it has a default.
template <class Spec>
constexpr bool is_optional_field(const Spec& spec) {
  return kIsOptional<typename Spec::Type> || spec.presence == Presence::defaulted ||
         spec.presence == Presence::omitted_default;
}

/// The JSON name of an enumerator.
template <DescribedEnum E>
constexpr std::string_view enum_name(E value) {
  return Describe<E>::variants[static_cast<std::size_t>(value)].name;
}

}  // namespace zephrin::agent
