#include "core/engine/run_built_script.h"

#include <system_error>
#include <utility>

#include "core/engine/test_results.h"
#include "core/logging/log.h"
#include "core/output/first_output_cell.h"
#include "core/output/panic_slot.h"
#include "core/output/pump_activity.h"
#include "core/output/stderr_pump.h"
#include "core/output/stdout_pump.h"
#include "core/process/child_run.h"

namespace zephrin::core {
namespace {

// The pump that has handed nothing on for this long after the program's end sits in a read that
// nothing answers: output already in the pipe would have come sooner.
constexpr auto kIdlePump = std::chrono::seconds(1);

constexpr std::string_view kOutputLeftOut =
    "Output left out: the script's output was still open 5 s after it ended, and nothing more was waited for.\n";

platform::Command make_script_command(const RunRequest& request, const RunPlan& plan,
                                      const std::filesystem::path& executable, const std::filesystem::path& folder) {
  platform::Command command;
  command.program = executable;
  if (plan.test_harness) command.arg("--color").arg("never");
  if (plan.test_record) command.arg("--logfile").arg(plan.test_record->string());
  for (const auto& arg : request.args) command.arg(arg);
  command.working_dir = folder;
  command.set_env("ZEPHRIN_PROTOCOL", "1");
  for (const auto& [name, value] : request.env) command.set_env(name, value);
  return command;
}

/// The end as the run reports it. A script that killed its job's holder ran, and says so; a wait
/// that failed otherwise is reported with the start failures.
void report_end_as_the_run_does(ChildOutcome& ended) {
  if (ended.holder_lost) {
    ended.end = ProcessEnd{ProcessEnd::Error{holder_lost_text("the script"), true}};
  } else if (auto* failed = std::get_if<ProcessEnd::Error>(&ended.end.value)) {
    failed->ran = false;
  }
}

}  // namespace

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
async::awaitable<ProcessOutcome> run_built_script(Engine& engine, const RunRequest& request, const RunPlan& plan,
                                                  const std::filesystem::path& executable,
                                                  const DiagnosticContext& context, RunEventSink sink,
                                                  SharedCapture capture, async::CancellationToken cancel) {
  const std::filesystem::path folder = request.working_dir ? *request.working_dir : engine.home() / "scratch";
  std::error_code created;
  std::filesystem::create_directories(folder, created);  // a failure shows when the start fails

  auto first_output = std::make_shared<FirstOutputCell>();
  auto panic_slot = std::make_shared<PanicSlot>();
  auto stdout_activity = std::make_shared<PumpActivity>();
  ChildRun run;
  run.command = make_script_command(request, plan, executable, folder);
  if (request.stdin_text) run.stdin_source = *request.stdin_text;
  std::optional<DiagnosticContext> test_context;
  if (plan.test_harness) test_context = context;
  // The pumps own what they touch: one still reading when the run ends keeps going on its own.
  run.stdout_reader = PipeTask([=](platform::Fd pipe) {
    return pump_stdout(std::move(pipe), first_output, sink, capture, test_context, stdout_activity);
  });
  // A record still being read or shown when the wait runs out is not cut off.
  run.readers_busy = [stdout_activity] { return stdout_activity->busy(kIdlePump); };
  // The harness's answer to our own option is not the script's output.
  std::string our_notice;
  if (plan.test_record) our_notice = kTestRecordNotice;
  run.stderr_reader = PipeTask([=](platform::Fd pipe) {
    return pump_stderr(std::move(pipe), first_output, panic_slot, capture, sink, context, our_notice);
  });
  run.time_limit = request.timeout;
  run.measure_memory = true;  // the run's report gives the program's peak
  run.on_started = [&sink](platform::ProcessId pid) {
    send_event(sink, RunEvent{RunEvent::Stage{RunStage{RunStage::Started{pid}}}});
  };

  ProcessOutcome outcome;
  auto ran = co_await run_child(std::move(run), std::move(cancel));
  if (!ran) {
    outcome.end = ProcessEnd{ProcessEnd::Error{ran.error().text()}};
    co_return outcome;
  }
  ChildOutcome& ended = outcome;  // the runner's record, taken whole
  ended = std::move(*ran);
  report_end_as_the_run_does(ended);
  if (!ended.readers_finished) {
    log::warn(kEngineLogTarget, "output pumps did not finish within 5 s of the script ending");
    // Where the script's standard error goes, the console shows it; the capture is left as it is.
    send_event(sink, RunEvent{RunEvent::Stderr{std::string(kOutputLeftOut)}});
  }
  outcome.panic = panic_slot->take();
  outcome.first_output_at = first_output->get();
  co_return outcome;
}
#pragma GCC diagnostic pop

}  // namespace zephrin::core
