// Strict typed reading of a JSON text onto records, over the cursor: exact keys, duplicate and
// missing fields, the array form of a record, exact value kinds, and the offset where a read
// stopped. Unknown keys are skipped with their values, without recursion. Which records there are,
// which of their fields are required and how deep a text may nest are the callers'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_cursor.h"
#include "core/json/json_words.h"

namespace zephrin::core::json {

/// How a record reads: its name in type errors, its fields in declared order (at most 32), which
/// fields an object must hold, and how many leading elements its array form must give.
struct RecordShape {
  std::string_view name;  ///< "RawCrate"
  std::span<const std::string_view> fields;
  std::uint32_t required = 0;  ///< bit i: field i must be present in the object form
  std::size_t needed_elements = 0;
};

/// "struct RawCrate with 12 elements", the text that length errors name.
std::string length_text(const RecordShape& shape);

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : cursor_(text) {}

  /// Reads the whole text as one value with `read`, which gets the value's start; nothing but white
  /// space may follow it.
  template <class Read>
  Result<void, JsonFailure> document(Read&& read);

  Result<Token, JsonFailure> value() { return cursor_.value(); }
  /// The cursor itself, for a form the typed reading has no word for.
  JsonCursor& cursor() { return cursor_; }

  /// A record that starts with `t`: `field(i, token)` reads the value of field i. Unknown keys are
  /// skipped with their values.
  template <class Field>
  Result<void, JsonFailure> record(const Token& t, const RecordShape& shape, Field&& field);

  /// A list whose elements `element(token)` reads.
  template <class Element>
  Result<void, JsonFailure> list(const Token& t, Element&& element);
  /// A list that takes the place of `out` once `read(token, item)` has read every element.
  template <class T, class Read>
  Result<void, JsonFailure> list(const Token& t, std::vector<T>& out, Read&& read);
  /// An object of named values that takes the place of `out` once `read(token, value)` has read
  /// every member; a name given twice keeps its last value.
  template <class Map, class Read>
  Result<void, JsonFailure> map(const Token& t, Map& out, Read&& read);
  /// Null as no value, anything else as `read(token, value)` reads it.
  template <class T, class Read>
  Result<void, JsonFailure> optional(const Token& t, std::optional<T>& out, Read&& read);

  Result<void, JsonFailure> text(const Token& t, std::string& out);
  Result<void, JsonFailure> text(const Token& t, std::optional<std::string>& out);
  Result<void, JsonFailure> text_list(const Token& t, std::vector<std::string>& out);
  Result<void, JsonFailure> boolean(const Token& t, bool& out);
  Result<void, JsonFailure> u64(const Token& t, std::uint64_t& out);
  Result<void, JsonFailure> u64(const Token& t, std::optional<std::uint64_t>& out);
  Result<void, JsonFailure> u32(const Token& t, std::uint32_t& out);
  Result<void, JsonFailure> i32(const Token& t, std::int32_t& out);
  /// Reads what is left of the value that starts with `t`, whatever it holds.
  Result<void, JsonFailure> skip(const Token& t) { return cursor_.skip_rest(t); }

  /// A value that is not the kind expected.
  std::unexpected<JsonFailure> invalid_type(const Token& t, std::string_view expected) const;
  std::unexpected<JsonFailure> fail(std::string description) const { return cursor_.fail(std::move(description)); }

 private:
  template <class N>
  Result<void, JsonFailure> integer(const Token& t, N& out, std::string_view expected);

  JsonCursor cursor_;
};

template <class Read>
Result<void, JsonFailure> JsonReader::document(Read&& read) {
  auto t = cursor_.value();
  if (!t) return std::unexpected(std::move(t.error()));
  if (auto r = read(*t); !r) return r;
  return cursor_.expect_end();
}

template <class Field>
Result<void, JsonFailure> JsonReader::record(const Token& t, const RecordShape& shape, Field&& field) {
  const std::size_t n = shape.fields.size();
  if (t.kind == TokenKind::ObjectStart) {
    std::uint32_t seen = 0;
    for (bool first = true;; first = false) {
      auto key = cursor_.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::size_t i = 0;
      while (i < n && shape.fields[i] != **key) ++i;
      if (i < n && (seen & (1u << i))) return JsonCursor::fail_at(cursor_.key_end(), duplicate_field(**key));
      auto v = cursor_.value();
      if (!v) return std::unexpected(std::move(v.error()));
      if (i == n) {
        if (auto r = skip(*v); !r) return r;
        continue;
      }
      seen |= 1u << i;
      if (auto r = field(i, *v); !r) return r;
    }
    for (std::size_t i = 0; i < n; ++i)
      if ((shape.required & (1u << i)) && !(seen & (1u << i))) return cursor_.fail(missing_field(shape.fields[i]));
    return {};
  }
  if (t.kind == TokenKind::ArrayStart) {
    std::size_t i = 0;
    for (;; ++i) {
      auto more = cursor_.next_element(i == 0);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (i == n) return JsonCursor::fail_at(cursor_.offset() + 1, invalid_length(i + 1, length_text(shape)));
      auto v = cursor_.value();
      if (!v) return std::unexpected(std::move(v.error()));
      if (auto r = field(i, *v); !r) return r;
    }
    if (i < shape.needed_elements) return cursor_.fail(invalid_length(i, length_text(shape)));
    return {};
  }
  return invalid_type(t, expect_struct(shape.name));
}

template <class Element>
Result<void, JsonFailure> JsonReader::list(const Token& t, Element&& element) {
  if (t.kind != TokenKind::ArrayStart) return invalid_type(t, kExpectSequence);
  for (bool first = true;; first = false) {
    auto more = cursor_.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto v = cursor_.value();
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto r = element(*v); !r) return r;
  }
}

template <class T, class Read>
Result<void, JsonFailure> JsonReader::list(const Token& t, std::vector<T>& out, Read&& read) {
  std::vector<T> items;
  if (auto r = list(t, [&](const Token& e) { return read(e, items.emplace_back()); }); !r) return r;
  out = std::move(items);
  return {};
}

template <class Map, class Read>
Result<void, JsonFailure> JsonReader::map(const Token& t, Map& out, Read&& read) {
  if (t.kind != TokenKind::ObjectStart) return invalid_type(t, kExpectMap);
  Map entries;
  for (bool first = true;; first = false) {
    auto name = cursor_.next_key(first);
    if (!name) return std::unexpected(std::move(name.error()));
    if (!*name) break;
    auto v = cursor_.value();
    if (!v) return std::unexpected(std::move(v.error()));
    typename Map::mapped_type entry{};
    if (auto r = read(*v, entry); !r) return r;
    entries.insert_or_assign(std::move(**name), std::move(entry));
  }
  out = std::move(entries);
  return {};
}

template <class T, class Read>
Result<void, JsonFailure> JsonReader::optional(const Token& t, std::optional<T>& out, Read&& read) {
  if (t.kind == TokenKind::Null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read(t, value); !r) return r;
  out = std::move(value);
  return {};
}

}  // namespace zephrin::core::json
