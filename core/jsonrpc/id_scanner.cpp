#include "core/jsonrpc/id_scanner.h"

#include <algorithm>

#include "core/json/json_parse.h"

namespace zephrin::core::jsonrpc {

namespace {
/// A top-level key whose text is longer than this is none of those looked for, however it is
/// escaped ("\u006d" six times over is the longest way to write "method").
constexpr std::size_t kMaxKey = 64;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
/// String text that takes no step of its own.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

/// The value of a kept token, through the parser so that escapes and numbers read as they would
/// in the whole message.
Json token_value(const std::string& token) {
  auto parsed = json::parse_json(token, 1);
  return parsed ? std::move(*parsed) : Json(nullptr);
}
}  // namespace

IdScanner::IdScanner(std::size_t max_bytes) : max_bytes_(max_bytes) {}

void IdScanner::feed(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (state_ == State::InString) {
      // The bulk of a long line is string text: pass it without stepping byte by byte.
      const std::size_t run = i;
      while (i < n && is_plain(static_cast<unsigned char>(bytes[i]))) ++i;
      if (keeping_) {
        const std::size_t limit = key_kept() ? kMaxKey : max_bytes_;
        if (kept_.size() + (i - run) <= limit) kept_.append(bytes.substr(run, i - run));
        else kept_overflow_ = true;
      }
      if (i == n) break;
    }
    step(static_cast<unsigned char>(bytes[i]));
    if (state_ == State::Broken) return;
  }
}

bool IdScanner::is_object() const { return state_ == State::AfterValue && open_.empty() && top_is_object_; }

Id IdScanner::id() const { return Id{is_object() ? id_ : Json(nullptr)}; }

bool IdScanner::key_kept() const { return keeping_ && string_is_key_; }

void IdScanner::keep(unsigned char c) {
  if (!keeping_) return;
  if (kept_.size() < (key_kept() ? kMaxKey : max_bytes_)) kept_ += static_cast<char>(c);
  else kept_overflow_ = true;
}

void IdScanner::start_keeping(unsigned char c) {
  keeping_ = true;
  kept_overflow_ = false;
  kept_.assign(1, static_cast<char>(c));
}

void IdScanner::step(unsigned char c) {
  switch (state_) {
    case State::Start:
      if (c == static_cast<unsigned char>(kByteOrderMark[0])) {
        mark_read_ = 1;
        state_ = State::InMark;
        return;
      }
      state_ = State::Value;
      step(c);
      return;
    case State::InMark:
      if (c != static_cast<unsigned char>(kByteOrderMark[mark_read_])) return break_off();
      if (++mark_read_ == kByteOrderMark.size()) state_ = State::Value;
      return;
    case State::Value:
    case State::ArrayFirst:
      if (is_space(c)) return;
      if (state_ == State::ArrayFirst && c == ']') return close(false);
      return start_value(c);
    case State::ObjectFirst:
    case State::Key:
      if (is_space(c)) return;
      if (state_ == State::ObjectFirst && c == '}') return close(true);
      if (c != '"') return break_off();
      string_is_key_ = true;
      if (open_.size() == 1) start_keeping(c);
      state_ = State::InString;
      return;
    case State::Colon:
      if (is_space(c)) return;
      if (c != ':') return break_off();
      state_ = State::Value;
      return;
    case State::AfterValue:
      if (is_space(c)) return;
      if (open_.empty()) return break_off();
      if (c == ',') state_ = open_.back() ? State::Key : State::Value;
      else if (c == '}' || c == ']') close(c == '}');
      else break_off();
      return;
    case State::InString:
      if (c == '"') {
        keep(c);
        return end_string();
      }
      if (c < 0x20) return break_off();
      keep(c);
      if (c == '\\') {
        state_ = State::Escape;
        return;
      }
      if (c < 0x80) return;
      // The well-formed sequences, as the parser takes them: no overlong form, no surrogate,
      // nothing past U+10FFFF.
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) utf8_left_ = 1;
      else if (c >= 0xE0 && c <= 0xEF) utf8_left_ = 2;
      else if (c >= 0xF0 && c <= 0xF4) utf8_left_ = 3;
      else return break_off();
      if (c == 0xE0) utf8_low_ = 0xA0;
      if (c == 0xED) utf8_high_ = 0x9F;
      if (c == 0xF0) utf8_low_ = 0x90;
      if (c == 0xF4) utf8_high_ = 0x8F;
      state_ = State::Utf8;
      return;
    case State::Utf8:
      if (c < utf8_low_ || c > utf8_high_) return break_off();
      keep(c);
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      if (--utf8_left_ == 0) state_ = State::InString;
      return;
    case State::Escape:
      keep(c);
      if (c == 'u') {
        hex_left_ = 4;
        state_ = State::Hex;
      } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
        state_ = State::InString;
      } else {
        break_off();
      }
      return;
    case State::Hex:
      if (!is_hex(c)) return break_off();
      keep(c);
      if (--hex_left_ == 0) state_ = State::InString;
      return;
    case State::Number: return number_step(c);
    case State::Literal:
      if (c != static_cast<unsigned char>(literal_rest_.front())) return break_off();
      literal_rest_.remove_prefix(1);
      if (literal_rest_.empty()) end_value();
      return;
    case State::Broken: return;
  }
}

void IdScanner::start_value(unsigned char c) {
  const bool is_top_id = open_.size() == 1 && key_ == TopKey::Id;
  string_is_key_ = false;
  if (c == '"' || c == '-' || is_digit(c)) {
    if (is_top_id) start_keeping(c);
    if (c == '"') {
      state_ = State::InString;
    } else {
      number_ = c == '-' ? NumberPart::Minus : c == '0' ? NumberPart::Zero : NumberPart::Integer;
      state_ = State::Number;
    }
    return;
  }
  // A repeated "id" takes its last value, as the parser has it, even one no request may carry.
  if (is_top_id) id_ = nullptr;
  if (c == '{' || c == '[') {
    if (open(c == '{')) state_ = c == '{' ? State::ObjectFirst : State::ArrayFirst;
    return;
  }
  if (c == 't') literal_rest_ = "rue";
  else if (c == 'f') literal_rest_ = "alse";
  else if (c == 'n') literal_rest_ = "ull";
  else return break_off();
  state_ = State::Literal;
}

void IdScanner::number_step(unsigned char c) {
  const bool digit = is_digit(c);
  const bool exponent = c == 'e' || c == 'E';
  switch (number_) {
    case NumberPart::Minus:
      if (!digit) return break_off();
      number_ = c == '0' ? NumberPart::Zero : NumberPart::Integer;
      return keep(c);
    case NumberPart::Zero:
    case NumberPart::Integer:
      if (digit && number_ == NumberPart::Zero) return break_off();  // no leading zero
      if (digit) return keep(c);
      if (c == '.') number_ = NumberPart::Point;
      else if (exponent) number_ = NumberPart::Exponent;
      else break;
      return keep(c);
    case NumberPart::Point:
      if (!digit) return break_off();
      number_ = NumberPart::Fraction;
      return keep(c);
    case NumberPart::Fraction:
      if (digit) return keep(c);
      if (!exponent) break;
      number_ = NumberPart::Exponent;
      return keep(c);
    case NumberPart::Exponent:
      if (c == '+' || c == '-') number_ = NumberPart::ExponentSign;
      else if (digit) number_ = NumberPart::ExponentDigits;
      else return break_off();
      return keep(c);
    case NumberPart::ExponentSign:
      if (!digit) return break_off();
      number_ = NumberPart::ExponentDigits;
      return keep(c);
    case NumberPart::ExponentDigits:
      if (digit) return keep(c);
      break;
  }
  // The number ended before this byte, which is read on its own.
  end_value();
  step(c);
}

void IdScanner::end_string() {
  if (!string_is_key_) return end_value();
  if (keeping_) {
    keeping_ = false;
    const Json key = kept_overflow_ ? Json(nullptr) : token_value(kept_);
    if (key == "id") key_ = TopKey::Id;
    else if (key == "method") key_ = TopKey::Method;
    else if (key == "result" || key == "error") key_ = TopKey::ResultOrError;
    else key_ = TopKey::Other;
    has_method_ |= key_ == TopKey::Method;
    has_result_or_error_ |= key_ == TopKey::ResultOrError;
  }
  state_ = State::Colon;
}

void IdScanner::end_value() {
  if (keeping_) {
    keeping_ = false;
    Json value = kept_overflow_ ? Json(nullptr) : token_value(kept_);
    id_ = is_request_id(value) ? std::move(value) : Json(nullptr);
    std::string().swap(kept_);  // an id may have been long
  }
  state_ = State::AfterValue;
}

bool IdScanner::open(bool object) {
  if (open_.size() >= max_bytes_) {
    break_off();
    return false;
  }
  if (open_.empty()) top_is_object_ = object;
  open_.push_back(object);
  return true;
}

void IdScanner::close(bool object) {
  if (open_.empty() || open_.back() != object) return break_off();
  open_.pop_back();
  end_value();
}

}  // namespace zephrin::core::jsonrpc
