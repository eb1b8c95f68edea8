// The hub: one rust-analyzer per crate set and one document per script name, behind one
// asynchronous lock. Hover and completion calls, the servers' companion tasks and the idle reaper
// all meet at that lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/async/async_mutex.h"
#include "core/async/broadcast.h"
#include "core/async/cancellation.h"
#include "core/diagnostics/diagnostic.h"
#include "core/engine/engine.h"
#include "core/json/json.h"
#include "lsp/lsp_client.h"
#include "lsp/position.h"
#include "lsp/progress.h"
#include "lsp/protocol_records.h"

namespace zephrin::lsp {

using core::json::Json;

/// A crate set as the hub needs it: the package folder (the server's workspace) and its name (the
/// key of its server).
struct ServerSpec {
  std::filesystem::path folder;
  std::string key;
  bool operator==(const ServerSpec&) const = default;
};

/// What the hub announces about its servers and documents.
struct HubEvent {
  struct Diagnostics {
    std::string script;
    std::optional<std::int64_t> version;
    std::vector<core::ScriptDiagnostic> diagnostics;
  };
  struct Status {
    std::string server_key;
    ServerState status;
  };
  struct Refresh {
    std::vector<std::string> scripts;
  };
  std::variant<Diagnostics, Status, Refresh> value;
};
using HubEvents = core::async::Broadcast<HubEvent>;
/// Unread events a receiver may hold before it loses the oldest.
inline constexpr std::size_t kHubEventCapacity = 512;

/// One running rust-analyzer.
struct ServerEntry {
  /// The ticket under which its last document left it; absent while it is in use.
  std::optional<std::uint64_t> idle;
  std::filesystem::path target_dir;
  bool clippy = false;
  /// Stops its two companion tasks: the hub worker, then the status watch.
  std::vector<core::async::CancellationToken> tasks;
  std::shared_ptr<LspClient> client;
  std::unordered_set<std::string> open_scripts;
};

/// A published diagnostic that touches the script: its range in script coordinates and the object
/// as the server sent it.
struct LspDiagnostic {
  Range range;
  Json diagnostic;
};

/// The hub's view of one script.
struct HubDocument {
  ServerSpec server_spec;
  /// The file URI of the script's bin source: its identity towards the server.
  std::string uri;
  std::string uri_key;
  std::vector<core::ScriptDiagnostic> diagnostics;
  std::vector<LspDiagnostic> lsp_diagnostics;
  /// The key of the server it is open in.
  std::optional<std::string> open_in;
  /// The generated main.rs, shared with its wrapper documents.
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const WrapperDocument> wrapper;
  std::int32_t version = 1;
  std::uint32_t line_count = 0;
  std::uint32_t header_lines = 0;
  /// The script's inner attributes on the prelude's line.
  std::vector<core::LeadingAttribute> leading_attributes;
};

/// The version after `version`; held at the largest rather than wrapping.
inline std::int32_t next_version(std::int32_t version) {
  return version == std::numeric_limits<std::int32_t>::max() ? version : version + 1;
}

struct HubState {
  std::unordered_map<std::string, ServerEntry> servers;
  std::unordered_map<std::string, HubDocument> documents;
  /// The last idle ticket handed out.
  std::uint64_t next_ticket = 0;
};

/// The hub's time limits; tests shorten them.
struct HubOptions {
  /// How long a server without documents is left running.
  std::chrono::nanoseconds idle_delay = std::chrono::seconds(300);
  /// Each hover or completion request.
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(15);
  /// How long a call waits for its server to be ready.
  std::chrono::nanoseconds ready_timeout = std::chrono::seconds(90);
  /// The wait after the n-th cancelled attempt is n times this.
  std::chrono::nanoseconds retry_step = std::chrono::milliseconds(200);
  std::chrono::nanoseconds initialize_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds stop_grace = std::chrono::seconds(2);
};

class LspHub {
 public:
  LspHub(std::shared_ptr<core::Engine> engine, HubEvents::Sender events, HubOptions options = {});
  LspHub(const LspHub&) = delete;
  LspHub& operator=(const LspHub&) = delete;
  /// Kills every server still running and stops its tasks.
  ~LspHub();

  /// The state with its lock held.
  struct Locked {
    core::async::AsyncMutex::Guard guard;
    HubState& state;
  };
  core::async::awaitable<Locked> lock();

  /// Held by one call from its acquisition to its answer, so calls under one script name take turns
  /// and one call's position is never sent against another call's text. None when `token` fires
  /// first.
  core::async::awaitable<std::optional<core::async::AsyncMutex::Guard>> lock_calls(
      const std::string& script_name, const core::async::CancellationToken& token);

  const std::shared_ptr<core::Engine> engine;
  const HubEvents::Sender events;
  const HubOptions options;

 private:
  core::async::AsyncMutex mutex_;
  HubState state_;
  std::mutex call_locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<core::async::AsyncMutex>> call_locks_;
};

/// The script name under which the MCP program of process `pid` runs every hover and completion.
std::string intelligence_script_name(std::uint32_t pid);

}  // namespace zephrin::lsp
