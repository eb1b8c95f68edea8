/*
 * Turns the request's flags into one plan; test mode implies capture, because the harness's lines
 * are read from the captured output.
 */
#include "core/engine/run_plan.h"

namespace zephrin::core {

RunPlan plan_run(const RunRequest& request) {
  return RunPlan{.command = request.test ? CargoCommand::Test : CargoCommand::Build,
                 .test_harness = request.test,
                 .capture = request.capture || request.test,
                 .test_record = std::nullopt};
}

}  // namespace zephrin::core
