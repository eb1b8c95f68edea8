// zephrin_mcp: Zephrin's MCP server on standard input and output.
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "core/async/runtime.h"
#include "core/error_chain.h"
#include "core/log.h"
#include "core/logging/logging.h"
#include "core/platform/process.h"
#include "core/settings/settings.h"
#include "core/version.h"
#include "mcp/protocol/server.h"
#include "mcp/protocol/tools.h"

namespace zephrin::mcp {
namespace {

namespace log = core::log;
using core::async::awaitable;

constexpr const char* kProgramName = "zephrin-mcp";
constexpr const char* kServerLogTarget = "zephrin_mcp::server";

constexpr const char* kInstructions =
    "Zephrin runs Rust scripts. run_script builds and runs a script (statements or a full program, with "
    "`crates` for dependencies) and returns console text, dump() records, diagnostics with line numbers in "
    "your code, and timings. check_script / format_script / export_project / build_app work on the same "
    "code. When Zephrin's window is running and this server was started with --attach, the window tools "
    "(list_tabs, get_open_script, open_script, set_open_script, run_open_script) appear; they act on the "
    "tab the user is looking at and the user is asked before anything is changed or run.";

using core::ErrorChain;

struct CommandLine {
  bool attach = false;
};

/// The parsed command line, or the exit code when help, version or a usage error ended it.
std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
  CLI::App app{"Zephrin's MCP server (stdio)", kProgramName};
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, core::kVersion), "Print version");
  bool attach = false;
  app.add_flag("--attach", attach,
               "Also drive the running Zephrin window (open, edit and run its tabs). Without a window this is "
               "still headless")
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  try {
    // The parser would take "--attach=true" as the flag; the flag takes no value at all.
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]).starts_with("--attach="))
        throw CLI::ArgumentMismatch("--attach takes no value: " + std::string(argv[i]));
    }
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\nUsage: " << kProgramName
              << " [OPTIONS]\n\nFor more information, try '--help'.\n";
    return 2;
  }
  return CommandLine{attach};
}

/// The client handle kept once the client is ready for notifications; read by copying it out.
struct ClientPeerSlot {
  std::mutex mutex;
  std::optional<Peer> peer;
};

/// The program's MCP handler.
class McpServer {
 public:
  explicit McpServer(std::shared_ptr<ClientPeerSlot> peer) : peer_(std::move(peer)) {}

  ServerInfo get_info() const {
    ServerInfo info;
    info.protocol_version = "2026-07-28";
    info.capabilities.tools = ToolsCapability{.list_changed = true};
    info.server_info = Implementation{kProgramName, core::kVersion};
    info.instructions = kInstructions;
    return info;
  }

  awaitable<ListToolsResult> list_tools(ListToolsParams, RequestContext) {
    // The tool catalogue joins here as the agent tools land.
    co_return ListToolsResult{};
  }

  awaitable<CallToolOutcome> call_tool(CallToolParams params, RequestContext) {
    log::info(kServerLogTarget, "tools/call", {log::display("tool", params.name)});
    co_return std::unexpected(
        jsonrpc::Error{jsonrpc::kInvalidParams, fmt::format("unknown tool '{}'", params.name), std::nullopt});
  }

  awaitable<void> on_initialized(InitializedContext context) {
    log::info(kServerLogTarget, "client initialized");
    std::lock_guard lock(peer_->mutex);
    peer_->peer = std::move(context.peer);
    co_return;
  }

 private:
  std::shared_ptr<ClientPeerSlot> peer_;
};

/// The MCP methods of the program, answered by `server`.
core::Result<Service> mcp_service(std::shared_ptr<McpServer> server) {
  Service service([server] { return server->get_info(); });
  auto tools = register_tools(
      service,
      [server](ListToolsParams params, RequestContext context) {
        return server->list_tools(std::move(params), std::move(context));
      },
      [server](CallToolParams params, RequestContext context) {
        return server->call_tool(std::move(params), std::move(context));
      });
  if (!tools) return std::unexpected(tools.error());
  service.on_initialized([server](InitializedContext context) { return server->on_initialized(std::move(context)); });
  return service;
}

awaitable<std::expected<void, ErrorChain>> mcp_main_async(CommandLine command_line) {
  auto home = core::resolve_home_folder();
  auto log_guard = core::init_logging(home, kProgramName);
  log::info("zephrin_mcp", "zephrin-mcp starting",
            {log::field("attach", command_line.attach), log::display("home", home.string())});

  auto peer_slot = std::make_shared<ClientPeerSlot>();
  auto server = std::make_shared<McpServer>(peer_slot);
  core::async::CancellationToken shutdown_token;

  auto service = mcp_service(server);
  if (!service) co_return std::unexpected(ErrorChain{"could not start the MCP service", {service.error().text()}});
  auto executor = co_await core::async::asio::this_coro::executor;
  auto transport = Transport::stdio(executor);
  if (!transport) co_return std::unexpected(ErrorChain{"could not start the MCP service", {transport.error().text()}});
  auto running = co_await serve(std::move(*service), std::move(*transport));
  if (!running) co_return std::unexpected(ErrorChain{"could not start the MCP service", {running.error().text()}});
  auto end = co_await running->wait();
  if (!end) co_return std::unexpected(ErrorChain{"the MCP service ended abnormally", {end.error().text()}});

  log::info("zephrin_mcp", "zephrin-mcp stopping", {log::display("reason", to_string(*end))});
  shutdown_token.cancel();
  co_return std::expected<void, ErrorChain>{};
}

}  // namespace
}  // namespace zephrin::mcp

int main(int argc, char** argv) {
  using namespace zephrin;
  pthread_setname_np(pthread_self(), "main");
  // A client that goes away must show up as a failed write, not kill the server.
  core::platform::ignore_sigpipe();

  auto parsed = mcp::parse_command_line(argc, argv);
  if (auto* code = std::get_if<int>(&parsed)) return *code;

  std::expected<void, core::ErrorChain> result;
  try {
    std::optional<core::async::Runtime> runtime;
    try {
      runtime.emplace();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
      return 101;
    }
    result = runtime->block_on(mcp::mcp_main_async(std::get<mcp::CommandLine>(parsed)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zephrin-mcp: internal failure: %s\n", e.what());
    return 101;
  }
  if (!result) {
    std::fputs(core::format_error_report(result.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
