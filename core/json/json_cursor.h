// A strict, non-recursive JSON tokenizer over one text, under the typed reader of json_reader.h: it
// keeps the position where it stopped for error texts and skips any value, however deep, without
// recursion.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zephrin::core::json {

/// A reader failure: the description and the byte offset up to which the text was read.
struct JsonFailure {
  std::string description;
  std::size_t offset = 0;
};

/// Where in a text reading stopped: the line from 1, and the bytes read on that line (0 before its
/// first byte).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

/// The position of `offset` in `text`; an offset past the end counts as the end.
TextPosition position_of(std::string_view text, std::size_t offset);

/// "{description} at line {line} column {column}": a failure as the readers' error texts tell it.
std::string located(std::string_view text, const JsonFailure& failure);

enum class TokenKind { Null, Bool, Number, String, ArrayStart, ObjectStart };

/// The start of one value. Scalars are read whole; for containers only the bracket is consumed.
struct Token {
  TokenKind kind = TokenKind::Null;
  bool boolean = false;
  bool integer = false;  // a number without fraction or exponent
  std::string text;      // a string's decoded content, or a number as written
};

/// How an error names the value `token` starts, in the JSON readers' shared words ("integer `5`",
/// "string \"a\"", "map").
std::string found_value(const Token& token);

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  /// The next value's start, after white space.
  Result<Token, JsonFailure> value();
  /// Inside an object whose '{' was read: the next member's key with its ':' read, or nullopt at
  /// the closing '}'. `first` is true before the first member.
  Result<std::optional<std::string>, JsonFailure> next_key(bool first);
  /// Inside an array whose '[' was read: whether another element follows (its value is next).
  Result<bool, JsonFailure> next_element(bool first);
  /// Reads what is left of a value whose start `token` was.
  Result<void, JsonFailure> skip_rest(const Token& token);
  /// Inside an object: reads the closing '}' that must come next.
  Result<void, JsonFailure> expect_object_end();
  /// Only white space is left.
  Result<void, JsonFailure> expect_end();

  std::size_t offset() const { return pos_; }
  /// Where the last key read by next_key ended.
  std::size_t key_end() const { return key_end_; }
  std::unexpected<JsonFailure> fail(std::string description) const { return fail_at(pos_, std::move(description)); }
  static std::unexpected<JsonFailure> fail_at(std::size_t offset, std::string description) {
    return std::unexpected(JsonFailure{std::move(description), offset});
  }

 private:
  void skip_white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  /// Fails on the character at the current position, counting it as read.
  std::unexpected<JsonFailure> fail_on_char(std::string description) const {
    return fail_at(pos_ + 1, std::move(description));
  }
  Result<std::string, JsonFailure> string_body();  // after the opening quote
  Result<void, JsonFailure> escape(std::string& out);
  Result<unsigned, JsonFailure> hex4();
  Result<Token, JsonFailure> number();
  Result<Token, JsonFailure> literal(std::string_view word, Token token);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t key_end_ = 0;
};

}  // namespace zephrin::core::json
