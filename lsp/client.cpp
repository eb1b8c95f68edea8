#include "lsp/client.h"

#include <unistd.h>

#include "core/platform/job.h"
#include "lsp/document_uri.h"
#include "lsp/initialize.h"
#include "lsp/process_tasks.h"
#include "lsp/ra_settings.h"
#include "lsp/shutdown.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;

/// Stops the server unless the start hands a client back: on an error and when the start's frame is
/// dropped by a caller that gave up.
struct StopUnlessStarted {
  core::async::CancellationToken kill_switch;
  bool started = false;
  ~StopUnlessStarted() {
    if (!started) kill_switch.cancel();
  }
};

void log_task_failure(std::exception_ptr) {}

}  // namespace

bool read_connection_flag(const LspClient& client) {
  return client.connection->closed.load() || client.exited.borrow() || client.stopping->load();
}

awaitable<RequestResult> lsp_client_request(const LspClient& client, std::string method, Json params,
                                            std::chrono::nanoseconds timeout, core::async::CancellationToken token) {
  if (read_connection_flag(client)) co_return std::unexpected(LspError::not_running());
  co_return co_await lsp_request(client.connection, std::move(method), std::move(params), timeout, std::move(token));
}

// g++ 12 takes Asio's coroutine-frame allocation and release for a mismatched pair; they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<std::expected<StartedServer, LspError>> lsp_start_server(StartOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  auto command = core::tool_command(options.toolchain.name, options.toolchain.rust_analyzer);
  command.working_dir = options.root;
  command.stdin_mode = command.stdout_mode = command.stderr_mode = core::platform::Stdio::Pipe;
  command.remove_env("CARGO_TARGET_DIR");
  command.remove_env("RA_LOG");
  auto spawned = core::platform::spawn_in_job(command);
  if (!spawned) co_return std::unexpected(LspError::start_failed(spawned.error().text()));
  core::platform::JobChild process = std::move(*spawned);
  const pid_t pid = process.child.pid();
  auto& child = process.child;
  if (!child.stdin_pipe || !child.stdout_pipe || !child.stderr_pipe)
    co_return std::unexpected(LspError::protocol("rust-analyzer started without pipes"));

  auto tail = std::make_shared<StderrTail>();
  asio::co_spawn(executor, lsp_stderr_task(std::move(child.stderr_pipe), tail), log_task_failure);

  auto [event_sender, event_receiver] = core::async::UnboundedQueue<ServerEvent>::channel();
  const std::string root_uri = path_to_file_uri(options.root);
  const std::string root_name = workspace_folder_name(options.root);
  auto handler = std::make_shared<ClientHandler>(
      root_uri, root_name, build_rust_analyzer_config(options.target_dir, options.clippy), std::move(event_sender));
  auto connection =
      start_lsp_connection(executor, std::move(child.stdin_pipe), std::move(child.stdout_pipe), handler);

  auto stopping = std::make_shared<std::atomic<bool>>(false);
  StopUnlessStarted guard{core::async::CancellationToken()};
  WaitTaskParts parts;
  auto exited = parts.exited.subscribe();
  parts.tail = tail;
  parts.handler = handler;
  parts.stopping = stopping;
  parts.kill_switch = guard.kill_switch;
  parts.process = std::move(process);
  asio::co_spawn(executor, lsp_wait_task(std::move(parts)), log_task_failure);

  auto client = std::make_shared<LspClient>();
  client->root = options.root;
  client->pid = static_cast<std::uint32_t>(pid);
  client->connection = connection;
  client->handler = handler;
  client->state = handler->subscribe_state();
  client->stopping = stopping;
  client->kill_switch = guard.kill_switch;
  client->exited = exited;
  client->stop_grace = options.stop_grace;

  auto params = build_initialize_params(static_cast<std::int64_t>(::getpid()), root_uri, root_name,
                                        build_rust_analyzer_config(options.target_dir, options.clippy));
  auto answer = co_await lsp_request(connection, "initialize", std::move(params), options.initialize_timeout,
                                     core::async::CancellationToken());
  if (!answer) {
    if (answer.error().kind == LspError::Kind::NotRunning && co_await lsp_wait_exited(*client, options.stop_grace)) {
      // The server died before it answered: say how, rather than only that it is gone.
      const auto state = handler->current_state();
      if (state.kind == ServerState::Kind::Failed) co_return std::unexpected(LspError::start_failed(state.text));
    }
    co_return std::unexpected(std::move(answer.error()));
  }
  auto read = read_initialize_answer(*answer);
  if (auto sent = lsp_notify(*connection, "initialized", Json::object()); !sent)
    co_return std::unexpected(std::move(sent.error()));
  handler->mark_handshake_done();

  client->server_name = std::move(read.server_name);
  client->server_version = std::move(read.server_version);
  client->legend = std::make_shared<const SemanticTokenLegend>(std::move(read.legend));
  client->utf16 = read.utf16;
  guard.started = true;
  co_return StartedServer{std::move(client), std::move(event_receiver)};
}
#pragma GCC diagnostic pop

}  // namespace zephrin::lsp
