// The top level of a message read in passing, byte by byte, without keeping the message: its id,
// and whether the whole text is one JSON object as the parser reads it. The one reader of a
// message's id where the message is not read into a value: a line too long to be read, and a
// message nested too deeply to be, so that its refusal carries the same id a readable message
// is answered under.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonrpc/id.h"

namespace zephrin::core::jsonrpc {

class IdScanner {
 public:
  /// `max_bytes` bounds what is kept (an id's text, and one bit for each level of nesting) so that
  /// every message of up to that many bytes is read whole; a longer id or deeper nesting reads as
  /// no id.
  explicit IdScanner(std::size_t max_bytes);

  /// The next bytes of the message.
  void feed(std::string_view bytes);

  /// The bytes fed so far are one JSON object, as the parser would read them (a byte-order mark
  /// before it and white space around it allowed).
  bool is_object() const;

  /// The last top-level "id" when it is one a request may carry and the text is one object;
  /// otherwise null.
  Id id() const;

  /// Whether the object's top level has these keys.
  bool has_method() const { return has_method_; }
  bool has_result_or_error() const { return has_result_or_error_; }

 private:
  enum class State {
    Start,        // nothing read yet: a byte-order mark may come
    InMark,       // inside the byte-order mark
    Value,        // a value must come
    ArrayFirst,   // after '[': a value or ']'
    ObjectFirst,  // after '{': a key or '}'
    Key,          // after ',' in an object: a key
    Colon,        // after a key
    AfterValue,   // after a value: ',' or a closing bracket, or only white space at the top
    InString,
    Escape,   // after a backslash in a string
    Hex,      // in the four digits of a "\u" escape
    Utf8,     // in a multi-byte character of a string
    Number,   // in a number; `number_` says where
    Literal,  // in true, false or null
    Broken,   // not one JSON text
  };
  enum class NumberPart { Minus, Zero, Integer, Point, Fraction, Exponent, ExponentSign, ExponentDigits };
  /// What a key at the top level is to us.
  enum class TopKey { Other, Id, Method, ResultOrError };

  void step(unsigned char c);
  void start_value(unsigned char c);
  void end_value();
  void end_string();
  void number_step(unsigned char c);
  void close(bool object);
  bool open(bool object);
  void start_keeping(unsigned char c);
  void keep(unsigned char c);
  bool key_kept() const;
  void break_off() { state_ = State::Broken; }

  std::size_t max_bytes_;
  State state_ = State::Start;
  std::vector<bool> open_;  // the open containers, outermost first: true for an object
  bool top_is_object_ = false;
  bool string_is_key_ = false;
  NumberPart number_ = NumberPart::Zero;
  std::string_view literal_rest_;  // of a literal: the bytes still to come
  int hex_left_ = 0;
  int utf8_left_ = 0;
  unsigned char utf8_low_ = 0x80, utf8_high_ = 0xBF;  // the range of the next continuation byte
  std::size_t mark_read_ = 0;

  // The token being kept: a top-level key, or the value of a top-level "id", raw.
  bool keeping_ = false;
  bool kept_overflow_ = false;
  std::string kept_;
  TopKey key_ = TopKey::Other;  // of the top-level member whose value is being read
  Json id_ = nullptr;
  bool has_method_ = false;
  bool has_result_or_error_ = false;
};

}  // namespace zephrin::core::jsonrpc
