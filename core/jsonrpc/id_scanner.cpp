#include "core/jsonrpc/id_scanner.h"

#include "core/json/json_parse.h"

namespace zephrin::core::jsonrpc {

namespace {
/// A key or id token longer than this is none a request would use; keeping it short keeps the
/// scan's memory fixed.
constexpr std::size_t kMaxToken = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// The value of a captured token, through the parser so that escapes and numbers read as they
/// would in the whole message.
Json token_value(const std::string& token) {
  auto parsed = json::parse_json(token, 1);
  return parsed ? std::move(*parsed) : Json(nullptr);
}
}  // namespace

void IdScanner::feed(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (state_ == State::InValue && in_string_ && !escaped_) {
      // The bulk of a long line is string text: pass it without stepping byte by byte.
      while (i < n && bytes[i] != '"' && bytes[i] != '\\') ++i;
      if (i == n) break;
    }
    step(bytes[i]);
    if (state_ == State::Broken) return;
  }
}

Id IdScanner::id() const { return Id{state_ == State::AfterObject ? id_ : Json(nullptr)}; }

void IdScanner::step(char c) {
  switch (state_) {
    case State::BeforeObject:
      if (c == '{') {
        depth_ = 1;
        state_ = State::ExpectKey;
      } else if (!is_space(c)) {
        state_ = State::Broken;
      }
      return;
    case State::ExpectKey:
      if (c == '"') {
        capture_.assign(1, '"');
        capture_overflow_ = false;
        state_ = State::InKey;
      } else if (c == '}') {
        depth_ = 0;
        state_ = State::AfterObject;
      } else if (!is_space(c)) {
        state_ = State::Broken;
      }
      return;
    case State::InKey:
    case State::InIdString: {
      bool closes = !escaped_ && c == '"';
      escaped_ = !escaped_ && c == '\\';
      if (capture_.size() < kMaxToken) capture_ += c;
      else capture_overflow_ = true;
      if (!closes) return;
      if (state_ == State::InKey) {
        key_is_id_ = !capture_overflow_ && token_value(capture_) == "id";
        state_ = State::ExpectColon;
      } else {
        end_id_token();
      }
      return;
    }
    case State::ExpectColon:
      if (c == ':') state_ = State::ExpectValue;
      else if (!is_space(c)) state_ = State::Broken;
      return;
    case State::ExpectValue:
      if (!is_space(c)) start_value(c);
      return;
    case State::InIdNumber:
      if (is_number_char(c)) {
        if (capture_.size() < kMaxToken) capture_ += c;
        else capture_overflow_ = true;
        return;
      }
      end_id_token();
      structural(c);
      return;
    case State::InValue:
      if (in_string_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') in_string_ = false;
        return;
      }
      structural(c);
      return;
    case State::AfterObject:
      if (!is_space(c)) state_ = State::Broken;
      return;
    case State::Broken: return;
  }
}

void IdScanner::start_value(char c) {
  if (key_is_id_ && (c == '"' || c == '-' || (c >= '0' && c <= '9'))) {
    capture_.assign(1, c);
    capture_overflow_ = false;
    state_ = c == '"' ? State::InIdString : State::InIdNumber;
    return;
  }
  // A repeated "id" takes its last value, as the parser has it, even one no request may carry.
  if (key_is_id_) id_ = nullptr;
  state_ = State::InValue;
  structural(c);
}

void IdScanner::end_id_token() {
  Json value = capture_overflow_ ? Json(nullptr) : token_value(capture_);
  id_ = is_request_id(value) ? std::move(value) : Json(nullptr);
  state_ = State::InValue;
}

void IdScanner::structural(char c) {
  state_ = State::InValue;
  switch (c) {
    case '"': in_string_ = true; return;
    case '{':
    case '[': ++depth_; return;
    case '}':
    case ']':
      if (--depth_ == 0) state_ = c == '}' ? State::AfterObject : State::Broken;
      return;
    case ',':
      if (depth_ == 1) state_ = State::ExpectKey;
      return;
    default: return;
  }
}

}  // namespace zephrin::core::jsonrpc
