// Failures as values: an error is a display text, optionally with the operating-system code that
// caused it; context is put in front of the cause as the error travels up.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace zephrin::core {

struct Error {
  std::string message;
  int os_code = 0;  // errno value when the failure came from the operating system, else 0
  /// The file the failure concerns, when it came from one; the message does not repeat it, so a
  /// caller that shows it adds it in its own words.
  std::string path = {};

  /// "{context}: {message}", the form in which a cause travels upward.
  [[nodiscard]] Error context(std::string_view what) const {
    // Appended in place: g++ 12 false warning, see ARCHITECTURE.md (a moved string).
    Error up{std::string(what), os_code, path};
    up.message.append(": ").append(message);
    return up;
  }
  [[nodiscard]] const std::string& text() const { return message; }
};

/// A value or why there is none: an `Error`, unless a reader names its own error type (where in a
/// text it stopped, or a bare message).
template <class T, class E = Error>
using Result = std::expected<T, E>;

/// The error of a failed system call: the system's message for `code`, with the code kept.
inline Error os_error(int code) {
  return Error{std::system_category().message(code) + " (os error " + std::to_string(code) + ")", code};
}
inline Error os_error(std::error_code ec) { return os_error(ec.value()); }

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace zephrin::core
