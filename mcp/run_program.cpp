#include "mcp/run_program.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <variant>

#include "core/async/runtime.h"
#include "core/error_chain.h"
#include "core/platform/process.h"
#include "core/platform/stdio.h"
#include "core/platform/thread.h"
#include "mcp/mcp_command_line.h"

namespace zephrin::mcp {

int run_program(int argc, char** argv, StartupOptions options) {
  core::platform::open_closed_std_streams();
  core::platform::name_this_thread("main");
  // A client that goes away must show up as a failed write, not kill the server.
  core::platform::ignore_sigpipe();

  auto parsed = parse_command_line(argc, argv);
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
    result = runtime->block_on(mcp_main_async(std::get<CommandLine>(parsed), std::move(options)));
    // Pending tasks are dropped with the runtime; blocking work in progress ends before the
    // process's exit handlers tear down the libraries it may still be using.
    runtime.reset();
    core::async::blocking_pool().join();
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

}  // namespace zephrin::mcp
