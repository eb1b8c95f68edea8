#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/run_cli.h"
#include "core/async/runtime.h"
#include "core/error_chain.h"
#include "core/platform/process.h"
#include "core/platform/stdio.h"
#include "core/platform/thread.h"

namespace {

int report_error(const zephrin::core::ErrorChain& error) {
  (void)zephrin::cli::write_err(zephrin::core::format_error_report(error));
  return 1;
}

/// Builds the runtime, runs the program's body on it and reports an error that comes back.
int cli_entry(std::vector<std::string> argv) {
  std::unique_ptr<zephrin::core::async::Runtime> runtime;
  try {
    runtime = std::make_unique<zephrin::core::async::Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  zephrin::core::ErrorChain error;
  try {
    error = runtime->block_on(zephrin::cli::run_cli(std::move(argv)));
  } catch (const std::exception& e) {  // nothing of ours throws; still reported, never a crash
    error = zephrin::core::ErrorChain{e.what(), {}};
  }
  runtime.reset();
  return report_error(error);
}

}  // namespace

int main(int argc, char** argv) {
  zephrin::core::platform::open_closed_std_streams();
  zephrin::core::platform::ignore_sigpipe();
  zephrin::core::platform::name_this_thread("main");
  return cli_entry(std::vector<std::string>(argv, argv + argc));
}
