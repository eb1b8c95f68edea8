// The failures of the language server client and of the hub built on it: one value with a kind and
// one display text per kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zephrin::lsp {

struct LspError {
  enum class Kind : std::uint8_t {
    StartFailed,      ///< the server process could not be started
    Protocol,         ///< the started server cannot be spoken to
    Server,           ///< the server answered with an error
    Timeout,          ///< no answer within the time limit
    Cancelled,        ///< the caller's token fired
    NotRunning,       ///< the connection is closed, or the server ended or is being stopped
    Disabled,         ///< rust-analyzer is switched off in the settings
    ScriptNotOpen,    ///< the hub holds no document for the script
    Other,            ///< a failure of the hub's own steps, shown as it is
    Io,               ///< an I/O failure of the hub around a server
    UnexpectedReply,  ///< a message that cannot be written or read as the protocol needs
  };

  Kind kind = Kind::Other;
  /// The cause's text: the I/O error, protocol text, server message, script name or other text.
  std::string text;
  std::int64_t code = 0;                  ///< Server only
  std::chrono::nanoseconds time_limit{};  ///< Timeout only

  static LspError start_failed(std::string io_error) { return make(Kind::StartFailed, std::move(io_error)); }
  static LspError protocol(std::string text) { return make(Kind::Protocol, std::move(text)); }
  static LspError server(std::int64_t code, std::string message) {
    LspError e = make(Kind::Server, std::move(message));
    e.code = code;
    return e;
  }
  static LspError timeout(std::chrono::nanoseconds limit) {
    LspError e = make(Kind::Timeout);
    e.time_limit = limit;
    return e;
  }
  static LspError cancelled() { return make(Kind::Cancelled); }
  static LspError not_running() { return make(Kind::NotRunning); }
  static LspError disabled() { return make(Kind::Disabled); }
  static LspError script_not_open(std::string name) { return make(Kind::ScriptNotOpen, std::move(name)); }
  static LspError other(std::string text) { return make(Kind::Other, std::move(text)); }
  static LspError io(std::string text) { return make(Kind::Io, std::move(text)); }
  static LspError unexpected_reply(std::string text) { return make(Kind::UnexpectedReply, std::move(text)); }

  /// The text callers show, such as "rust-analyzer did not answer within 15s".
  [[nodiscard]] std::string display() const;

  bool operator==(const LspError&) const = default;

 private:
  static LspError make(Kind kind, std::string text = {}) {
    LspError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
};

/// A duration in its short form: "15s", "1.5s", "250ms", "12µs", "7ns" (a remainder below the unit
/// as decimal places, without trailing zeros).
std::string short_duration(std::chrono::nanoseconds duration);

}  // namespace zephrin::lsp
