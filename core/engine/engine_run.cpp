// `Engine::run`: the run pipeline under the request's job name.
#include "core/engine/engine.h"
#include "core/engine/job_registration.h"
#include "core/engine/run_pipeline.h"

namespace zephrin::core {

async::awaitable<RunReport> Engine::run(RunRequest request, async::CancellationToken parent, RunEventSink sink) {
  JobRegistration job(*this, request.name, parent);
  RunReport report = co_await run_pipeline(*this, request, job.token(), sink);
  job.finish();
  send_event(sink, RunEvent{RunEvent::Stage{RunStage{RunStage::Finished{}}}});
  co_return report;
}

}  // namespace zephrin::core
