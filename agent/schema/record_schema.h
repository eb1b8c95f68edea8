// Schemas derived from the record descriptions: one generator per root schema, which puts every
// named record and enumeration that the root reaches into the root's "$defs" (in the order it
// first reaches them, depth first) and refers to it there.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "agent/schema/schema_rules.h"
#include "agent/types/crates_arg.h"
#include "agent/types/describe.h"
#include "agent/types/finite_number.h"
#include "core/json/json.h"

namespace zephrin::agent::schema {

using core::json::Json;

template <class>
inline constexpr bool kNoSchema = false;

class Generator {
 public:
  /// The schema of a value of type T (a field, a list element); a 64-bit unsigned value takes
  /// `width`.
  template <class T>
  Json form(Width width = Width::count) {
    if constexpr (std::is_same_v<T, std::string>) return text_form();
    else if constexpr (std::is_same_v<T, bool>) return boolean_form();
    else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, FiniteNumber>) return number_form();
    else if constexpr (std::is_same_v<T, std::uint32_t>) return uint32_form();
    else if constexpr (std::is_same_v<T, std::int32_t>) return int32_form();
    else if constexpr (std::is_same_v<T, std::uint64_t>) return width == Width::u64 ? uint64_form() : count_form();
    else if constexpr (std::is_same_v<T, Json>) return Json(true);
    else if constexpr (kIsOptional<T>) return nullable(form<typename T::value_type>(width));
    else if constexpr (kIsVector<T>) return array_form(form<typename T::value_type>(width));
    else if constexpr (std::is_same_v<T, CratesArg>) return reference<T>(CratesArgDoc::name);
    else if constexpr (DescribedEnum<T> || DescribedRecord<T> || DescribedUnion<T>)
      return reference<T>(Describe<T>::name);
    else static_assert(kNoSchema<T>, "no schema form for this field type");
  }

  /// The schema of record R itself: "type", "properties" in field order, "required", then R's text.
  template <DescribedRecord R>
  Json record() {
    Json schema = record_fields<R>();
    describe(schema, Describe<R>::doc);
    return schema;
  }

  /// The definitions registered so far, in registration order.
  Json& definitions() { return definitions_; }

 private:
  // Rule: the entry is made before the type's own schema is built, so the types it reaches
  // come after it.
  template <class T>
  Json reference(std::string_view name) {
    const std::string key(name);
    if (!definitions_.contains(key)) {
      definitions_[key] = nullptr;
      definitions_[key] = definition<T>();
    }
    return reference_to(name);
  }

  template <class T>
  Json definition() {
    if constexpr (std::is_same_v<T, CratesArg>) return crates_arg();
    else if constexpr (DescribedEnum<T>) return unit_enum<T>();
    else if constexpr (DescribedUnion<T>) return tagged_union<T>();
    else return record<T>();
  }

  template <DescribedRecord R>
  Json record_fields() {
    Json schema = {{"type", "object"}};
    for_each_field<R>([&](const auto& spec) {
      using T = typename std::remove_cvref_t<decltype(spec)>::Type;
      if constexpr (DescribedRecord<T>) {
        if (spec.presence == Presence::flattened) {
          merge_flattened(schema, record<T>());
          return;
        }
      }
      Json property = form<T>(spec.width);
      describe(property, spec.doc);
      if constexpr (std::is_same_v<T, bool>) {
        if (spec.presence == Presence::defaulted) property["default"] = false;
      }
      schema["properties"][std::string(spec.key)] = std::move(property);
      if (!is_optional_field(spec)) schema["required"].push_back(std::string(spec.key));
    });
    return schema;
  }

  // A flattened record's properties and required keys follow the enclosing record's; its other
  // keys are added when missing ("type" stays the enclosing record's).
  static void merge_flattened(Json& into, Json flattened) {
    for (auto it = flattened.begin(); it != flattened.end(); ++it) {
      if (it.key() == "properties") {
        for (auto p = it.value().begin(); p != it.value().end(); ++p)
          into["properties"][p.key()] = std::move(p.value());
      } else if (it.key() == "required") {
        for (Json& key : it.value()) into["required"].push_back(std::move(key));
      } else if (!into.contains(it.key())) {
        into[it.key()] = std::move(it.value());
      }
    }
  }

  template <DescribedEnum E>
  static Json unit_enum() {
    const auto& variants = Describe<E>::variants;
    Json names_without_text = Json::array();
    bool any_text = false;
    for (const EnumVariant& v : variants) {
      if (v.doc.empty()) names_without_text.push_back(std::string(v.name));
      else any_text = true;
    }
    // Assigned as a named Json, not a braced list: clang 16 never destroys the by-value operand of
    // such an assignment inside a template, which leaks the value it replaces.
    Json schema = Json::object();
    if (!any_text) {
      schema = Json{{"type", "string"}, {"enum", std::move(names_without_text)}};
    } else {
      Json alternatives = Json::array();
      if (!names_without_text.empty())
        alternatives.push_back({{"type", "string"}, {"enum", std::move(names_without_text)}});
      for (const EnumVariant& v : variants) {
        if (!v.doc.empty())
          alternatives.push_back(
              {{"type", "string"}, {"const", std::string(v.name)}, {"description", std::string(v.doc)}});
      }
      schema = Json{{"oneOf", std::move(alternatives)}};
    }
    describe(schema, Describe<E>::doc);
    return schema;
  }

  template <DescribedUnion U>
  Json tagged_union() {
    Json alternatives = Json::array();
    const std::string tag(Describe<U>::tag);
    std::apply(
        [&](auto*... none) {
          (alternatives.push_back(tagged_alternative<std::remove_pointer_t<decltype(none)>>(tag)), ...);
        },
        alternative_pointers(static_cast<decltype(U::alternatives)*>(nullptr)));
    Json schema = {{"oneOf", std::move(alternatives)}};
    describe(schema, Describe<U>::doc);
    return schema;
  }

  template <class... A>
  static std::tuple<A*...> alternative_pointers(std::variant<A...>*) {
    return {};
  }

  // The variant's fields as a record, with the tag first among the properties and the required.
  template <DescribedRecord A>
  Json tagged_alternative(const std::string& tag) {
    Json fields = record_fields<A>();
    Json properties = {{tag, {{"type", "string"}, {"const", std::string(Describe<A>::name)}}}};
    if (fields.contains("properties"))
      for (auto it = fields["properties"].begin(); it != fields["properties"].end(); ++it)
        if (it.key() != tag) properties[it.key()] = std::move(it.value());
    Json required = Json::array({tag});
    if (fields.contains("required"))
      for (Json& key : fields["required"])
        if (key != tag) required.push_back(std::move(key));
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
    describe(schema, Describe<A>::doc);
    return schema;
  }

  static Json crates_arg() {
    Json text = text_form();
    describe(text, CratesArgDoc::text_doc);
    Json table = object_form();
    describe(table, CratesArgDoc::table_doc);
    Json schema = {{"anyOf", Json::array({std::move(text), std::move(table)})}};
    describe(schema, CratesArgDoc::doc);
    return schema;
  }

  Json definitions_ = Json::object();
};

}  // namespace zephrin::agent::schema
