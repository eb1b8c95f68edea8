/*
 * Reads JSON text on demand: the caller asks for one value, key or element at a time, and each
 * call moves the shared `pos_` past what it took. `value` returns a scalar whole, but for a
 * container only its opening bracket. The caller then loops on `next_key` or `next_element`, with
 * `first` true only on the first call, and reads one value after each; or it hands the token to
 * `skip_rest`. Failures carry a description and an offset, which `located` turns into a line and
 * column.
 */
#include "core/json/json_cursor.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/json/json_words.h"
#include "core/text/utf8.h"

namespace zephrin::core::json {

TextPosition position_of(std::string_view text, std::size_t offset) {
  const std::string_view read = text.substr(0, std::min(offset, text.size()));
  const std::size_t newline = read.rfind('\n');
  return TextPosition{1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n')),
                      newline == std::string_view::npos ? read.size() : read.size() - newline - 1};
}

std::string located(std::string_view text, const JsonFailure& failure) {
  const TextPosition at = position_of(text, failure.offset);
  return fmt::format("{} at line {} column {}", failure.description, at.line, at.column);
}

std::string found_value(const Token& token) {
  switch (token.kind) {
    case TokenKind::Null: return found_value(JsonKind::Null);
    case TokenKind::Bool: return found_value(JsonKind::Boolean, token.boolean ? "true" : "false");
    case TokenKind::Number: return found_value(token.integer ? JsonKind::Integer : JsonKind::Float, token.text);
    case TokenKind::String: return found_value(JsonKind::String, token.text);
    case TokenKind::ArrayStart: return found_value(JsonKind::Sequence);
    case TokenKind::ObjectStart: return found_value(JsonKind::Map);
  }
  return "value";
}
namespace {

Token scalar(TokenKind kind, bool boolean = false) {
  Token t;
  t.kind = kind;
  t.boolean = boolean;
  return t;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void JsonCursor::skip_white_space() {
  while (!at_end()) {
    const char c = peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

Result<Token, JsonFailure> JsonCursor::value() {
  skip_white_space();
  if (at_end()) return fail("EOF while parsing a value");
  const char c = peek();
  switch (c) {
    case '{': ++pos_; return scalar(TokenKind::ObjectStart);
    case '[': ++pos_; return scalar(TokenKind::ArrayStart);
    case '"': {
      ++pos_;
      auto s = string_body();
      if (!s) return std::unexpected(std::move(s.error()));
      Token t = scalar(TokenKind::String);
      t.text = std::move(*s);
      return t;
    }
    case 't': return literal("true", scalar(TokenKind::Bool, true));
    case 'f': return literal("false", scalar(TokenKind::Bool, false));
    case 'n': return literal("null", scalar(TokenKind::Null));
    default:
      if (c == '-' || is_digit(c)) return number();
      return fail_on_char("expected value");
  }
}

// Starts on the word's first letter, which `value` has only peeked at. Comparing byte by byte
// leaves the position at the first wrong one: `trux` stops at `x`. Nothing after the word is
// checked, so `truely` yields true and leaves `ly` for the next call.
Result<Token, JsonFailure> JsonCursor::literal(std::string_view word, Token token) {
  for (char expected : word) {
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() != expected) return fail_on_char("expected ident");
    ++pos_;
  }
  return token;
}

// Checks only the grammar and computes no value, so a number of any size or precision passes. Must
// be entered on a minus sign or a digit, since the first peek has no end check.
Result<Token, JsonFailure> JsonCursor::number() {
  const std::size_t start = pos_;
  bool integer = true;
  auto digits = [&]() -> bool {
    if (at_end() || !is_digit(peek())) return false;
    while (!at_end() && is_digit(peek())) ++pos_;
    return true;
  };
  auto bad = [&]() { return at_end() ? fail("EOF while parsing a value") : fail_on_char("invalid number"); };
  if (peek() == '-') ++pos_;
  if (at_end()) return fail("EOF while parsing a value");
  // A leading zero has to be the whole integer part: `0` and `0.5` pass, while `01` fails at the
  // `1`.
  if (peek() == '0') {
    ++pos_;
    if (!at_end() && is_digit(peek())) return fail_on_char("invalid number");
  } else if (!digits()) {
    return bad();
  }
  if (!at_end() && peek() == '.') {
    integer = false;
    ++pos_;
    if (!digits()) return bad();
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integer = false;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (!digits()) return bad();
  }
  Token t = scalar(TokenKind::Number);
  // The spelling decides, not the value: `1.0` and `1e2` are not integers, `-0` is.
  t.integer = integer;
  t.text = std::string(text_.substr(start, pos_ - start));
  return t;
}

// Entered just past the opening quote and left just past the closing one; the result has its
// escapes decoded.
Result<std::string, JsonFailure> JsonCursor::string_body() {
  std::string out;
  for (;;) {
    const std::size_t run = pos_;
    while (!at_end()) {
      const auto b = static_cast<unsigned char>(peek());
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++pos_;
    }
    // Plain ASCII is copied a run at a time; the run may be empty, as when two escapes stand side
    // by side.
    out.append(text_.substr(run, pos_ - run));
    if (at_end()) return fail("EOF while parsing a string");
    const auto b = static_cast<unsigned char>(peek());
    if (b == '"') {
      ++pos_;
      return out;
    }
    if (b == '\\') {
      ++pos_;
      if (auto e = escape(out); !e) return std::unexpected(std::move(e.error()));
    } else if (b < 0x20) {
      return fail_on_char("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      // Only bytes from 0x80 up get here. The whole sequence is checked before it is copied, so a
      // malformed one never enters the result.
      const Utf8Char ch = decode_utf8_char(text_.substr(pos_));
      if (!ch.valid) return fail_on_char("invalid UTF-8 in string");
      out.append(text_.substr(pos_, ch.length));
      pos_ += ch.length;
    }
  }
}

// Entered just past the backslash; appends the decoded character to `out`.
Result<void, JsonFailure> JsonCursor::escape(std::string& out) {
  if (at_end()) return fail("EOF while parsing a string");
  const char c = peek();
  ++pos_;
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return fail("invalid escape");
  }
  auto first = hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  unsigned code = *first;
  // Half a pair reads as U+FFFD, as the parser has it; an escape after a lone high half is read
  // on its own.
  if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
    const std::size_t second_at = pos_;
    pos_ += 2;
    auto second = hex4();
    if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    } else {
      pos_ = second_at;
      code = 0xFFFD;
    }
  } else if (code >= 0xD800 && code <= 0xDFFF) {
    code = 0xFFFD;
  }
  // No surrogate is left in `code` by now: each was either joined into a pair or replaced.
  append_utf8(out, static_cast<char32_t>(code));
  return {};
}

// Consumes each character before judging it and does not go back on failure, so a caller that
// wants to retry must restore the position itself.
Result<unsigned, JsonFailure> JsonCursor::hex4() {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail("EOF while parsing a string");
    const char c = peek();
    ++pos_;
    unsigned d;
    if (is_digit(c)) d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return fail("invalid escape");
    v = v * 16 + d;
  }
  return v;
}

// Returns the key with the position past its colon, ready for `value`, or nothing once the closing
// brace has been consumed.
Result<std::optional<std::string>, JsonFailure> JsonCursor::next_key(bool first) {
  skip_white_space();
  if (at_end()) return fail("EOF while parsing an object");
  if (first) {
    if (peek() == '}') {
      ++pos_;
      return std::nullopt;
    }
  } else {
    if (peek() == '}') {
      ++pos_;
      return std::nullopt;
    }
    if (peek() != ',') return fail_on_char("expected `,` or `}`");
    ++pos_;
    skip_white_space();
    if (at_end()) return fail("EOF while parsing an object");
    // Tested apart from the quote below so that `{"a":1,}` is reported as a trailing comma, not as
    // a key of the wrong type.
    if (peek() == '}') return fail_on_char("trailing comma");
  }
  if (peek() != '"') return fail_on_char("key must be a string");
  ++pos_;
  auto key = string_body();
  if (!key) return std::unexpected(std::move(key.error()));
  // Taken before white space and the colon are skipped, so it marks the byte right after the key's
  // closing quote.
  key_end_ = pos_;
  skip_white_space();
  if (at_end()) return fail("EOF while parsing an object");
  if (peek() != ':') return fail_on_char("expected `:`");
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

// True means an element should follow and has not been read; false means the closing bracket was
// consumed. In `[,1]` the first call still returns true, and `value` then refuses the comma.
Result<bool, JsonFailure> JsonCursor::next_element(bool first) {
  skip_white_space();
  if (at_end()) return fail("EOF while parsing a list");
  if (peek() == ']') {
    ++pos_;
    return false;
  }
  if (first) return true;
  if (peek() != ',') return fail_on_char("expected `,` or `]`");
  ++pos_;
  skip_white_space();
  if (at_end()) return fail("EOF while parsing a list");
  if (peek() == ']') return fail_on_char("trailing comma");
  return true;
}

// Expects the token `value` has just returned. A scalar is already fully read; for a container
// this ends just past its matching close, checking the syntax of all it passes. The explicit stack
// keeps deep nesting off the call stack.
Result<void, JsonFailure> JsonCursor::skip_rest(const Token& token) {
  if (token.kind != TokenKind::ArrayStart && token.kind != TokenKind::ObjectStart) return {};
  // One entry per open container (true = object); outside input may nest without limit.
  std::vector<bool> open{token.kind == TokenKind::ObjectStart};
  bool first = true;
  while (!open.empty()) {
    bool more;
    if (open.back()) {
      auto key = next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      more = key->has_value();
    } else {
      auto element = next_element(first);
      if (!element) return std::unexpected(std::move(element.error()));
      more = *element;
    }
    // After an inner container closes, its parent must see false here, so that it expects a comma
    // or its own close. Only a newly opened container sets it back to true.
    first = false;
    if (!more) {
      open.pop_back();
      continue;
    }
    auto v = value();
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->kind == TokenKind::ArrayStart || v->kind == TokenKind::ObjectStart) {
      open.push_back(v->kind == TokenKind::ObjectStart);
      first = true;
    }
  }
  return {};
}

// Accepts no further member: a comma here fails just as any other character does.
Result<void, JsonFailure> JsonCursor::expect_object_end() {
  skip_white_space();
  if (at_end()) return fail("EOF while parsing an object");
  if (peek() != '}') return fail_on_char("expected `}`");
  ++pos_;
  return {};
}

// Without this call, text left after the value goes unnoticed: `1 2` would read as 1.
Result<void, JsonFailure> JsonCursor::expect_end() {
  skip_white_space();
  if (!at_end()) return fail_on_char("trailing characters");
  return {};
}

}  // namespace zephrin::core::json
