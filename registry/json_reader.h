// Strict reading of the registry's JSON onto records: exact keys, duplicate and missing fields, the
// array form of a record, exact value kinds, and the position where a read stopped. Unknown values
// are skipped without recursion, and a text nested deeper than a limit is refused unread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/json_cursor.h"
#include "core/text/json_nesting.h"
#include "core/text/json_words.h"
#include "registry/records.h"

namespace zephrin::registry {

using core::settings_detail::JsonCursor;
using core::settings_detail::JsonFailure;
using core::settings_detail::JsonResult;
using core::settings_detail::Token;
using core::settings_detail::TokenKind;

/// A read that failed: the reader's message followed by " at line {} column {}".
template <class T>
using ReadResult = std::expected<T, std::string>;

/// Far deeper than any answer of the registry nests.
inline constexpr std::size_t kMaxJsonDepth = 128;

/// How a record reads: its name in type errors, its fields in declared order, which fields an
/// object must hold, and how many leading elements its array form must give.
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
  explicit JsonReader(std::string_view text) : text_(text), cursor_(text) {}

  /// Reads the whole text as one value with `read`, which gets the value's start; nothing but white
  /// space may follow it.
  template <class Read>
  ReadResult<void> document(Read&& read) {
    if (!core::json_nesting_within(text_, kMaxJsonDepth))
      return std::unexpected("recursion limit exceeded (more than " + std::to_string(kMaxJsonDepth) + " levels)");
    auto t = cursor_.value();
    if (!t) return std::unexpected(describe(t.error()));
    if (auto r = read(*t); !r) return std::unexpected(describe(r.error()));
    if (auto r = cursor_.expect_end(); !r) return std::unexpected(describe(r.error()));
    return {};
  }

  JsonResult<Token> value() { return cursor_.value(); }

  /// A record that starts with `t`: `field(i, token)` reads the value of field i. Unknown keys are
  /// skipped with their values.
  template <class Field>
  JsonResult<void> record(const Token& t, const RecordShape& shape, Field&& field);

  template <class Element>
  JsonResult<void> list(const Token& t, Element&& element);

  JsonResult<void> text(const Token& t, std::string& out);
  JsonResult<void> text(const Token& t, std::optional<std::string>& out);
  JsonResult<void> u64(const Token& t, std::uint64_t& out);
  JsonResult<void> u64(const Token& t, std::optional<std::uint64_t>& out);
  JsonResult<void> u32(const Token& t, std::uint32_t& out);
  JsonResult<void> boolean(const Token& t, bool& out);
  JsonResult<void> text_list(const Token& t, std::vector<std::string>& out);
  /// An object of string lists; a name given twice keeps its last list.
  JsonResult<void> feature_map(const Token& t, FeatureMap& out);
  /// Reads what is left of the value that starts with `t`, whatever it holds.
  JsonResult<void> skip(const Token& t) { return cursor_.skip_rest(t); }
  /// A value that is not the kind expected.
  std::unexpected<JsonFailure> invalid_type(const Token& t, std::string_view expected) const;

 private:
  std::string describe(const JsonFailure& failure) const;
  template <class N>
  JsonResult<void> unsigned_integer(const Token& t, N& out, std::string_view type);

  std::string_view text_;
  JsonCursor cursor_;
};

template <class Field>
JsonResult<void> JsonReader::record(const Token& t, const RecordShape& shape, Field&& field) {
  const std::size_t n = shape.fields.size();
  if (t.kind == TokenKind::ObjectStart) {
    std::uint32_t seen = 0;
    for (bool first = true;; first = false) {
      auto key = cursor_.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::size_t i = 0;
      while (i < n && shape.fields[i] != **key) ++i;
      if (i < n && (seen & (1u << i)))
        return JsonCursor::fail_at(cursor_.key_end(), core::duplicate_field(**key));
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
      if ((shape.required & (1u << i)) && !(seen & (1u << i)))
        return cursor_.fail(core::missing_field(shape.fields[i]));
    return {};
  }
  if (t.kind == TokenKind::ArrayStart) {
    std::size_t i = 0;
    for (;; ++i) {
      auto more = cursor_.next_element(i == 0);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (i == n)
        return JsonCursor::fail_at(cursor_.offset() + 1,
                                   core::invalid_length(i + 1, length_text(shape)));
      auto v = cursor_.value();
      if (!v) return std::unexpected(std::move(v.error()));
      if (auto r = field(i, *v); !r) return r;
    }
    if (i < shape.needed_elements)
      return cursor_.fail(core::invalid_length(i, length_text(shape)));
    return {};
  }
  return invalid_type(t, core::expect_struct(shape.name));
}

template <class Element>
JsonResult<void> JsonReader::list(const Token& t, Element&& element) {
  if (t.kind != TokenKind::ArrayStart) return invalid_type(t, core::kExpectSequence);
  for (bool first = true;; first = false) {
    auto more = cursor_.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto v = cursor_.value();
    if (!v) return std::unexpected(std::move(v.error()));
    if (auto r = element(*v); !r) return r;
  }
}

}  // namespace zephrin::registry
