// A program that starts logging the way the mains do, emits a fixed set of events and ends.
// Usage: log_writer_helper HOME PROGRAM [once|twice]
// Exit codes: 0 done, 2 no guard, 3 a second start was given a guard, 64 usage.
#include <filesystem>
#include <string>

#include "core/logging/log.h"
#include "core/logging/logging.h"

using namespace zephrin::core;

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::filesystem::path home = argv[1];
  const std::string program = argv[2];
  const std::string mode = argc > 3 ? argv[3] : "once";

  auto guard = init_logging(home, program);
  if (!guard) return 2;
  if (mode == "twice" && init_logging(home, program)) return 3;

  for (const char* target : {"zephrin_core::engine", "zephrin_core::metrics"}) {
    for (auto level : {log::Level::Trace, log::Level::Debug, log::Level::Info, log::Level::Warn, log::Level::Error})
      log::emit(level, target, "probe");
  }
  log::info("zephrin_core::engine", "started",
            {log::field("name", "a \"q\""), log::field("n", 3), log::display("path", "/tmp/x y")});

  guard.reset();
  log::error("zephrin_core::engine", "after the guard");
  return 0;
}
