#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/run_cli.h"
#include "core/async/runtime.h"
#include "core/error_chain.h"
#include "core/platform/heap.h"
#include "core/platform/process.h"
#include "core/platform/stdio.h"
#include "core/platform/thread.h"

namespace {

int report_error(const zephrin::core::ErrorChain& error) {
  (void)zephrin::cli::write_err(zephrin::core::format_error_report(error));
  return 1;
}

// One command's pipeline needs no more: every further worker is a thread start, its first pages and
// one more thread sharing our memory map, which a rerun on a busy machine pays for before cargo starts.
constexpr unsigned kWorkers = 2;

/// Builds the runtime, runs the program's body on it and reports an error that comes back.
int cli_entry(std::vector<std::string> argv) {
  std::unique_ptr<zephrin::core::async::Runtime> runtime;
  try {
    runtime = std::make_unique<zephrin::core::async::Runtime>(kWorkers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  // A run's first steps hand the blocking pool two jobs at once (its history copy and its crate
  // set); its threads are started by an idle worker, beside the parsing of the command line, rather
  // than by the run as it posts them.
  zephrin::core::async::asio::post(runtime->io(), [] { zephrin::core::async::blocking_pool().start_threads(2); });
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
  // A run lasts a moment: one heap for all its threads.
  zephrin::core::platform::use_one_heap();
  zephrin::core::platform::open_closed_std_streams();
  zephrin::core::platform::ignore_sigpipe();
  zephrin::core::platform::name_this_thread("main");
  return cli_entry(std::vector<std::string>(argv, argv + argc));
}
