// The id of a message read in passing, byte by byte, without keeping the message: for a line too
// long to be read, so that its refusal can still carry the id.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/jsonrpc/id.h"

namespace zephrin::core::jsonrpc {

class IdScanner {
 public:
  /// The next bytes of the message.
  void feed(std::string_view bytes);

  /// The last top-level "id" seen when it is one a request may carry and the text looked like one
  /// object; otherwise null.
  Id id() const;

 private:
  enum class State {
    BeforeObject,  // white space before the opening brace
    ExpectKey,     // depth 1, after '{' or ','
    InKey,
    ExpectColon,
    ExpectValue,
    InValue,  // depth 1 value other than the id, or any deeper text
    InIdString,
    InIdNumber,
    AfterObject,  // white space after the closing brace
    Broken,       // not one object as far as can be told
  };

  void step(char c);
  void start_value(char c);
  void end_id_token();
  void structural(char c);

  State state_ = State::BeforeObject;
  std::size_t depth_ = 0;
  bool in_string_ = false;  // InValue: inside a string
  bool escaped_ = false;    // inside a string, after a backslash
  bool key_is_id_ = false;
  bool capture_overflow_ = false;
  std::string capture_;  // a key or an id token, raw; bounded
  Json id_ = nullptr;
};

}  // namespace zephrin::core::jsonrpc
