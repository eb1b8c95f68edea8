// What a run request's `test` and `capture` flags make of its run, decided once at the start of the
// pipeline and passed along its steps. Its `release` flag is passed on as it stands.
#pragma once

#include <filesystem>
#include <optional>

#include "core/cargo/cargo.h"
#include "core/engine/cargo_build.h"
#include "core/engine/run_request.h"

namespace zephrin::core {

struct RunPlan {
  /// How cargo builds the program: the script's bin, or its test harness.
  CargoCommand command = CargoCommand::Build;
  /// The program is the test harness: it is told "--color never", its standard output is read
  /// for panics at the script's lines, and its result lines go into the report.
  bool test_harness = false;
  /// The program's output is captured: the request asks for it, or the harness's lines are read
  /// from it.
  bool capture = false;
  /// Where the harness writes its own record of each test's result: a file in the built program's
  /// private folder, set once the program is built.
  std::optional<std::filesystem::path> test_record;
};

RunPlan plan_run(const RunRequest& request);

}  // namespace zephrin::core
