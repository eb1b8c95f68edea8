#include "mcp/async_main.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "agent/attach/attach_client.h"
#include "agent/tools/tool_host.h"
#include "core/async/cancellation.h"
#include "core/async/event.h"
#include "core/async/strand.h"
#include "core/engine/engine.h"
#include "core/engine/prewarm.h"
#include "core/engine/script_setup.h"
#include "core/logging/log.h"
#include "core/logging/logging.h"
#include "core/platform/process.h"
#include "core/platform/user.h"
#include "core/settings/settings.h"
#include "mcp/code_intel_service.h"
#include "mcp/crate_search_service.h"
#include "mcp/mcp_log_targets.h"
#include "mcp/mcp_server.h"
#include "mcp/protocol/line_transport.h"
#include "mcp/protocol/serve.h"
#include "mcp/window_watcher.h"

namespace zephrin::mcp {

namespace {

namespace log = core::log;
using core::ErrorChain;

/// How long the end waits for a pre-warm still running to log how it ended.
constexpr std::chrono::seconds kPrewarmEndWait{2};

std::unexpected<ErrorChain> failure(const char* context, std::string cause) {
  return std::unexpected(ErrorChain{context, {std::move(cause)}});
}

core::async::awaitable<void> prewarm_then_signal(std::shared_ptr<core::Engine> engine,
                                                 core::async::CancellationToken shutdown, core::async::Event ended) {
  co_await core::prewarm_task(std::move(engine), std::move(shutdown));
  ended.set();
}

/// Until `event` is set or `limit` has passed.
core::async::awaitable<void> wait_at_most(core::async::Event event, std::chrono::milliseconds limit) {
  using namespace core::async::asio::experimental::awaitable_operators;
  core::async::asio::steady_timer timer(co_await core::async::asio::this_coro::executor, limit);
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto race = event.wait() || timer.async_wait(core::async::asio::as_tuple(core::async::asio::use_awaitable));
  co_await core::async::on_own_strand(std::move(race));
}

}  // namespace

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
core::async::awaitable<std::expected<void, ErrorChain>> mcp_main_async(CommandLine command_line,
                                                                       StartupOptions options) {
  const auto home = core::resolve_home_folder();
  std::optional<core::LogWriterGuard> log_guard = core::init_logging(home, kProgramName);
  log::info(kMainLogTarget, "zephrin-mcp starting",
            {log::field("attach", command_line.attach), log::display("home", home.string())});

  auto engine = std::make_shared<core::Engine>(home, core::load_settings(home));
  const std::string instance = "mcp" + std::to_string(core::platform::current_process_id());
  auto host = std::make_shared<agent::ToolHost>(kProgramName, instance, engine);
  // The main keeps the hub beside the intelligence's reference: it must be dropped while the
  // runtime still runs, since its servers are stopped through tasks on it.
  CodeIntelParts code_intel = make_code_intel(engine, core::platform::current_process_id());
  host->code_intel = code_intel.service;
  host->crate_search = start_crate_search(home);

  if (command_line.attach) {
    auto sid = core::platform::current_user_sid();
    if (!sid) co_return failure("could not work out the attach pipe name", sid.error().text());
    const std::string pipe = "zephrin-attach-" + *sid;
    log::info(kMainLogTarget, "attach mode", {log::display("pipe", pipe)});
    agent::AttachConfig config{.pipe_name = pipe};
    if (options.answer_timeout) config.answer_timeout = *options.answer_timeout;
    host->window = agent::AttachClient::create(std::move(config));
  }

  auto peer_slot = std::make_shared<ClientPeerSlot>();
  auto server = std::make_shared<McpServer>(host, peer_slot);
  core::async::CancellationToken shutdown_token;

  auto executor = co_await core::async::asio::this_coro::executor;
  // Awaited only at the end, so that its last line reaches the log before the log closes.
  core::async::Event prewarm_ended;
  core::async::asio::co_spawn(executor, prewarm_then_signal(engine, shutdown_token, prewarm_ended),
                              core::async::asio::detached);
  if (command_line.attach) {
    core::async::asio::co_spawn(executor,
                                watch_window_availability(
                                    host->window, [peer_slot] { return peer_slot->copy(); }, shutdown_token),
                                core::async::asio::detached);
  }

  auto service = mcp_service(server);
  if (!service) co_return failure("could not start the MCP service", service.error().text());
  auto transport = Transport::stdio(executor);
  if (!transport) co_return failure("could not start the MCP service", transport.error().text());
  auto running = co_await serve(std::move(*service), std::move(*transport));
  if (!running) co_return failure("could not start the MCP service", running.error().text());
  auto end = co_await running->wait();
  if (!end) co_return failure("the MCP service ended abnormally", end.error().text());

  log::info(kMainLogTarget, "zephrin-mcp stopping", {log::display("reason", to_string(*end))});
  shutdown_token.cancel();
  for (const std::string& name : agent::instance_script_names(instance)) core::release_script_name(*engine, name);
  release_code_intel_name(*engine, *code_intel.service);
  co_await wait_at_most(prewarm_ended, kPrewarmEndWait);
  // The slot's peer holds the connection, which holds the server: without both let go, nothing
  // below would be dropped, and the hub's servers would outlive it until the runtime ends.
  {
    std::lock_guard lock(peer_slot->mutex);
    peer_slot->peer.reset();
  }
  *running = RunningService();
  server.reset();
  host.reset();
  code_intel = {};
  engine.reset();
  log_guard.reset();
  co_return std::expected<void, ErrorChain>{};
}
#pragma GCC diagnostic pop

}  // namespace zephrin::mcp
