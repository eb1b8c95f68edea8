#include "lsp/start_server.h"

#include "core/platform/process.h"
#include "core/process/child_run.h"
#include "lsp/document_uri.h"
#include "lsp/initialize.h"
#include "lsp/process_tasks.h"
#include "lsp/rust_analyzer_config.h"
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

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<std::expected<StartedServer, LspError>> lsp_start_server(StartOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  auto command = core::tool_command(options.toolchain.name, options.toolchain.rust_analyzer);
  command.working_dir = options.root;
  command.remove_env("CARGO_TARGET_DIR");
  command.remove_env("RA_LOG");
  auto tail = std::make_shared<StderrTail>();
  auto [event_sender, event_receiver] = core::async::UnboundedQueue<ServerEvent>::channel();
  const std::string root_uri = path_to_file_uri(options.root);
  const std::string root_name = workspace_folder_name(options.root);
  auto handler = std::make_shared<ClientHandler>(
      root_uri, root_name, build_rust_analyzer_config(options.target_dir, options.clippy), std::move(event_sender));
  StopUnlessStarted guard{core::async::CancellationToken()};
  auto [connection, frames] = make_lsp_connection(guard.kill_switch);

  // The runner starts the three pipe tasks; each is a free coroutine that owns what it touches, so
  // it may outlive the run.
  core::ChildRun run;
  run.command = std::move(command);
  auto writer_frames = std::make_shared<core::async::UnboundedQueue<std::string>::Receiver>(std::move(frames));
  run.stdin_source = core::StdinWriter([connection, writer_frames](core::platform::Fd pipe) {
    return lsp_writer_task(connection, std::move(*writer_frames), std::move(pipe));
  });
  run.stdout_reader = core::PipeTask(
      [connection, handler](core::platform::Fd pipe) { return lsp_reader_task(connection, std::move(pipe), handler); });
  run.stderr_reader =
      core::PipeTask([tail](core::platform::Fd pipe) { return lsp_stderr_task(std::move(pipe), tail); });
  // The last stderr lines are read before a death is reported, but a grandchild holding the pipe
  // open must not hold the report up long.
  run.reader_grace = std::chrono::seconds(1);

  auto stopping = std::make_shared<std::atomic<bool>>(false);
  WaitTaskParts parts;
  auto exited = parts.exited.subscribe();
  auto started = parts.started;
  parts.tail = tail;
  parts.handler = handler;
  parts.stopping = stopping;
  parts.kill_switch = guard.kill_switch;
  parts.connection = connection;
  asio::co_spawn(executor, lsp_wait_task(std::move(run), std::move(parts)), log_task_failure);
  auto pid = co_await started.receive();
  if (!pid) co_return std::unexpected(LspError::start_failed(pid.error().text()));

  auto client = std::make_shared<LspClient>();
  client->root = options.root;
  client->pid = *pid;
  client->connection = connection;
  client->handler = handler;
  client->state = handler->subscribe_state();
  client->stopping = stopping;
  client->kill_switch = guard.kill_switch;
  client->exited = exited;
  client->stop_grace = options.stop_grace;

  const auto our_pid = static_cast<std::int64_t>(core::platform::current_process_id());
  auto params = build_initialize_params(our_pid, root_uri, root_name,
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
