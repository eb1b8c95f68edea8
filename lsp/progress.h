// What the client knows of a server's activity (work-done progress and rust-analyzer's own status)
// and the one state it derives from that for the hub.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace zephrin::lsp {

using core::json::Json;

/// The published state of one server.
struct ServerState {
  enum class Kind : std::uint8_t { Starting, Loading, Ready, Stopped, Failed };
  Kind kind = Kind::Starting;
  /// Loading: what the server is doing; Failed: why.
  std::string text;
  /// Loading only.
  std::optional<std::uint32_t> percentage;

  static ServerState starting() { return make(Kind::Starting); }
  static ServerState loading(std::string text, std::optional<std::uint32_t> percentage = std::nullopt) {
    ServerState s = make(Kind::Loading, std::move(text));
    s.percentage = percentage;
    return s;
  }
  static ServerState ready() { return make(Kind::Ready); }
  static ServerState stopped() { return make(Kind::Stopped); }
  static ServerState failed(std::string text) { return make(Kind::Failed, std::move(text)); }

  bool operator==(const ServerState&) const = default;

 private:
  static ServerState make(Kind kind, std::string text = {}) {
    ServerState s;
    s.kind = kind;
    s.text = std::move(text);
    return s;
  }
};

/// One progress the server has begun and not ended.
struct ActiveProgress {
  /// A string token's text, or a number token's decimal text: 7 and "7" are one token.
  std::string token;
  std::string title;
  std::string message;
  std::optional<std::uint32_t> percentage;
};

/// The last "experimental/serverStatus".
struct ServerStatus {
  std::string message;
  bool quiescent = false;
  bool failed = false;  ///< health "error"
};

/// More progresses begun and not ended than rust-analyzer ever runs at once (a handful): a server
/// that begins another one past this is flooding.
inline constexpr std::size_t kMaxActiveProgress = 128;

struct WorkDoneProgress {
  /// The entry begun or reported most recently is last; a token occurs once at most; at most
  /// `kMaxActiveProgress` entries.
  std::vector<ActiveProgress> active;
  std::optional<ServerStatus> server_status;
  /// Set once the process has ended; it decides the state from then on.
  std::optional<ServerState> final_state;
  bool handshake_done = false;
  bool progress_ended = false;
  /// Set when a begin would have passed `kMaxActiveProgress`: the entries were dropped as ended and
  /// no token is tracked from then on, so the server's status alone decides when it is ready.
  bool progress_flooded = false;
};

/// Applies one "$/progress". Tokens naming a check run ("flycheck" in any case) are not tracked, nor
/// any token once the progress was flooded.
void apply_progress(WorkDoneProgress& progress, const Json& params);

/// Applies one "experimental/serverStatus".
void apply_server_status(WorkDoneProgress& progress, const Json& params);

ServerState derive_server_state(const WorkDoneProgress& progress);

}  // namespace zephrin::lsp
