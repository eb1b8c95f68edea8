// The desktop window's attach client: the `WindowLink` of a server started with --attach. It
// connects lazily to the window's socket, trusts it only when it belongs to this user, greets it
// once per connection, and carries one request and its answer line at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/attach/identity.h"
#include "agent/attach/lines.h"
#include "agent/attach/request.h"
#include "agent/attach/response.h"
#include "agent/services/services.h"
#include "core/async/async_mutex.h"
#include "core/error.h"
#include "core/platform/local_socket.h"

namespace zephrin::agent {

struct AttachConfig {
  std::string pipe_name;  // "zephrin-attach-{uid}": the socket's name in the private socket folder
  std::chrono::milliseconds connect_timeout{3000};   // how long a busy socket is tried again
  std::chrono::milliseconds answer_timeout{600000};  // writing one request and reading its answer
};

/// An open connection and the bytes read past the last answer.
struct AttachConnection {
  AttachSocket socket;
  LineBuffer buffer{};
  bool line_cut = false;  // a request line is being written, or its writing was cut off
};

/// Why `AttachClient::call` brought no answer.
struct AttachCallError {
  enum class Kind { Transport, Tool, Cancelled };
  Kind kind = Kind::Transport;
  std::string message{};  // Transport
  bool sent = false;      // Transport: the request (not a hello) had been written whole
  ToolError tool{};       // Tool: the time-out
};

inline constexpr std::string_view kNoWindowListening =
    "No Zephrin window is listening. Start Zephrin (the desktop app), then try again.";
inline constexpr std::string_view kOwnedByAnotherUser =
    "The attach pipe is owned by another user, so it was not trusted. Close the program that owns it.";
inline constexpr std::string_view kAnswerTimedOut =
    "Zephrin did not answer in time. If a question is open in the Zephrin window, answer it; then try again.";

/// Whether the window found at the attach socket may be talked to, from the look-up of its peer
/// (`core::platform::identify_local_peer`): a failed look-up and an owner who is not `self` (or
/// root, for the listener) are the errors the agent reads.
std::expected<void, ToolError> check_attach_owner(const core::Result<core::platform::LocalPeer>& peer,
                                                  core::platform::UserId self);

class AttachClient final : public WindowLink, public std::enable_shared_from_this<AttachClient> {
 public:
  /// Does no I/O: the socket is first opened by the first window operation.
  static std::shared_ptr<AttachClient> create(AttachConfig config);

  bool is_listening() override;
  void set_client_info(std::string name, std::string version) override;

  PendingToolResult<ListTabsResult> list_tabs(CancellationToken token) override;
  PendingToolResult<OpenScriptInfo> get_open_script(GetOpenScriptRequest request, CancellationToken token) override;
  PendingToolResult<OpenScriptInfo> open_script(OpenScriptRequest request, CancellationToken token) override;
  PendingToolResult<SetScriptResult> set_open_script(SetOpenScriptRequest request, CancellationToken token) override;
  PendingToolResult<WindowRunResult> run_open_script(RunOpenScriptRequest request, CancellationToken token) override;
  PendingToolResult<AgentOutput> get_last_output(GetLastOutputRequest request, CancellationToken token) override;
  PendingToolResult<ConfirmResult> confirm_action(ConfirmRequest request, CancellationToken token) override;

  /// The identity the next hello carries.
  ClientIdentity identity() const;

 private:
  explicit AttachClient(AttachConfig config) : config_(std::move(config)) {}

  /// Opens and checks the socket; waits for a busy one up to `connect_timeout`.
  core::async::awaitable<ToolResult<AttachConnection>> connect();
  /// Writes one request line and reads its answer, within `answer_timeout` and under `token`.
  core::async::awaitable<std::expected<AttachResponse, AttachCallError>> call(AttachConnection& connection,
                                                                              const AttachRequest& request,
                                                                              const CancellationToken& token,
                                                                              bool& sent);
  core::async::awaitable<LineBuffer::Line> exchange(AttachConnection& connection, const std::string& line, bool hello,
                                                    bool& sent);
  /// One window operation: connect and greet when needed, send, and keep or drop the connection by
  /// the outcome. The answer's "result" (null when absent), or the agent's error.
  core::async::awaitable<ToolResult<Json>> window_call(std::string op, Json args, CancellationToken token);
  /// `window_call` and the reading of its result as the operation's record.
  template <class R, class Reader>
  core::async::awaitable<ToolResult<R>> operation(std::string op, Json args, CancellationToken token, Reader reader);
  void drop_connection();

  const AttachConfig config_;
  mutable std::mutex identity_mutex_;
  ClientIdentity identity_{};
  core::async::AsyncMutex connection_mutex_;    // held for a whole window operation
  std::optional<AttachConnection> connection_;  // only touched under connection_mutex_
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<bool> attached_{false};
};

}  // namespace zephrin::agent
