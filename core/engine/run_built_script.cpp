#include "core/engine/run_built_script.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "core/async/event.h"
#include "core/cargo/cargo.h"
#include "core/diagnostics/context.h"
#include "core/log.h"
#include "core/output/first_output_cell.h"
#include "core/output/panic_slot.h"
#include "core/output/stderr_pump.h"
#include "core/output/stdout_pump.h"
#include "core/platform/job.h"
#include "core/platform/process.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEngineTarget = "zephrin_core::engine";
constexpr auto kPumpJoinLimit = std::chrono::seconds(5);

/// A steady timer that may be stopped from any thread: its wait and its cancel both run on a strand
/// of its own. The callback runs once, when the time comes and the alarm was not stopped first.
class Alarm : public std::enable_shared_from_this<Alarm> {
 public:
  static std::shared_ptr<Alarm> start(const async::Executor& executor, Clock::time_point at,
                                      std::function<void()> on_ring) {
    auto alarm = std::shared_ptr<Alarm>(new Alarm(executor));
    alarm->timer_.expires_at(at);
    // The pending wait owns the alarm until it completes, rung or stopped.
    alarm->timer_.async_wait(asio::bind_executor(
        alarm->strand_, [alarm, on_ring = std::move(on_ring)](const async::error_code& ec) {
          if (!ec) on_ring();
        }));
    return alarm;
  }

  void stop() {
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  explicit Alarm(const async::Executor& executor) : strand_(asio::make_strand(executor)), timer_(strand_) {}
  asio::strand<async::Executor> strand_;
  asio::steady_timer timer_;
};

enum class Branch : std::uint8_t { Exited, Cancelled, TimedOut };

/// What the three ends of a run race for. Whoever comes first is noted; every finisher wakes the
/// run, which then looks at all three itself. Shared with the callbacks, which may outlive the call.
struct EndRace {
  std::mutex mutex;
  std::optional<Branch> first;
  std::optional<Result<platform::ExitStatus>> wait_result;
  async::Event decided;
  /// The exit waiter has finished (with the exit status or an error).
  async::Event waiter_done;

  void offer(Branch branch) {
    {
      std::lock_guard lock(mutex);
      if (!first) first = branch;
    }
    decided.set();
  }

  void offer_exit(Result<platform::ExitStatus> result) {
    {
      std::lock_guard lock(mutex);
      wait_result = std::move(result);
      if (!first) first = Branch::Exited;
    }
    decided.set();
    waiter_done.set();
  }

  std::optional<Result<platform::ExitStatus>> exit_result() {
    std::lock_guard lock(mutex);
    return wait_result;
  }
};

/// Counts the two output pumps out; `settled` is set when both have ended or the join gave up.
struct PumpJoin {
  std::atomic<int> running{2};
  async::Event settled;

  void one_ended() {
    if (running.fetch_sub(1) == 1) settled.set();
  }
  bool all_ended() const { return running.load() == 0; }
};

/// Branches in a fresh random order, so no end is preferred when several are ready at once.
std::array<Branch, 3> shuffled_branches() {
  thread_local std::minstd_rand random(std::random_device{}());
  std::array<Branch, 3> order{Branch::Exited, Branch::Cancelled, Branch::TimedOut};
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

/// The deadline `limit` from `now`; none when it would not fit the clock.
std::optional<Clock::time_point> deadline_after(Clock::time_point now, std::chrono::milliseconds limit) {
  limit = std::max(limit, std::chrono::milliseconds::zero());
  const auto headroom = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (limit >= headroom) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

/// The end to take once something has woken the run: every branch that is ready now may be taken,
/// whichever woke it.
Branch choose_branch(EndRace& race, platform::Child& child, const async::CancellationToken& cancel,
                     const std::optional<Clock::time_point>& deadline) {
  for (Branch candidate : shuffled_branches()) {
    bool ready = false;
    switch (candidate) {
      case Branch::Exited: {
        auto polled = child.try_wait();
        ready = race.exit_result().has_value() || (polled && polled->has_value());
        break;
      }
      case Branch::Cancelled: ready = cancel.is_cancelled(); break;
      case Branch::TimedOut: ready = deadline && Clock::now() >= *deadline; break;
    }
    if (ready) return candidate;
  }
  std::lock_guard lock(race.mutex);
  return race.first.value_or(Branch::Exited);
}

platform::Command make_script_command(const RunRequest& request, const std::filesystem::path& executable,
                                      const std::filesystem::path& folder) {
  platform::Command command;
  command.program = executable;
  if (request.test) command.arg("--color").arg("never");
  for (const auto& arg : request.args) command.arg(arg);
  command.working_dir = folder;
  command.set_env("ZEPHRIN_PROTOCOL", "1");
  for (const auto& [name, value] : request.env) command.set_env(name, value);
  command.stdin_mode = request.stdin_text ? platform::Stdio::Pipe : platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  return command;
}

/// Writes all of `text`, then closes the pipe so the program sees the end of its input. A failed
/// write (the program exited or closed its input) only ends the feeding early.
async::awaitable<void> feed_stdin(platform::Fd pipe, std::string text) {
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor out(executor);
  async::error_code ec;
  out.assign(pipe.get(), ec);
  if (ec) co_return;  // `pipe` still owns the descriptor and closes it
  (void)pipe.release();
  if (!text.empty()) {
    (void)co_await asio::async_write(out, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  }
  out.close(ec);
}

/// Starts the program in a job of its own, after making its working folder.
Result<platform::JobChild> start_script(Engine& engine, const RunRequest& request,
                                        const std::filesystem::path& executable) {
  const std::filesystem::path folder = request.working_dir ? *request.working_dir : engine.home() / "scratch";
  std::error_code created;
  std::filesystem::create_directories(folder, created);  // a failure shows when the start fails
  return platform::spawn_in_job(make_script_command(request, executable, folder));
}

/// How the race ended, as the outcome shows it.
struct Ending {
  ProcessEnd end{ProcessEnd::Exited{}};
  std::optional<std::int32_t> exit_code;
  bool exited = false;
};

Ending ending_of(Branch branch, EndRace& race, platform::Child& child) {
  Ending ending;
  switch (branch) {
    case Branch::Exited: {
      auto result = race.exit_result();
      if (result && !*result) {
        ending.end = ProcessEnd{ProcessEnd::Error{result->error().text()}};
        break;
      }
      ending.exited = true;
      if (result) {
        ending.exit_code = (*result)->code;
      } else if (auto polled = child.try_wait(); polled && *polled) {
        ending.exit_code = (*polled)->code;
      }
      break;
    }
    case Branch::Cancelled: ending.end = ProcessEnd{ProcessEnd::Cancelled{}}; break;
    case Branch::TimedOut: ending.end = ProcessEnd{ProcessEnd::TimedOut{}}; break;
  }
  return ending;
}

/// Waits for the first of: the program exits, `cancel` fires, `deadline` passes.
async::awaitable<Ending> race_to_end(platform::Child& child, std::shared_ptr<EndRace> race,
                                     const async::CancellationToken& cancel,
                                     std::optional<Clock::time_point> deadline) {
  const auto executor = co_await asio::this_coro::executor;
  // The waiter reads the Child only as it starts; the run awaits `waiter_done` before it lets the
  // Child go, so the waiter never outlives it.
  auto exit_wait = child.async_wait();
  asio::co_spawn(executor, std::move(exit_wait),
                 [race](std::exception_ptr error, Result<platform::ExitStatus> status) {
                   if (error) status = std::unexpected(Error{"waiting for the process failed"});
                   race->offer_exit(std::move(status));
                 });
  auto on_cancel = cancel.on_cancel([race] { race->offer(Branch::Cancelled); });
  std::shared_ptr<Alarm> time_limit;
  if (deadline) time_limit = Alarm::start(executor, *deadline, [race] { race->offer(Branch::TimedOut); });

  co_await race->decided.wait();
  const Branch branch = choose_branch(*race, child, cancel, deadline);
  on_cancel.reset();
  if (time_limit) time_limit->stop();
  co_return ending_of(branch, *race, child);
}

/// Ends everything left in the job and waits for the program itself to be gone.
async::awaitable<void> end_job(platform::JobChild& script, std::shared_ptr<EndRace> race, bool exited) {
  (void)script.job.terminate();
  // The program may have left its group; it must end all the same, or the wait below would not.
  if (!exited) (void)script.child.kill();
  co_await race->waiter_done.wait();
  auto result = race->exit_result();
  if (!exited && result && !*result) {
    auto again = script.child.async_wait();
    (void)co_await std::move(again);
  }
}

/// Waits up to five seconds for both pumps; unfinished ones keep running on their own.
async::awaitable<void> join_pumps(std::shared_ptr<PumpJoin> pumps) {
  if (pumps->all_ended()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  auto give_up = Alarm::start(executor, Clock::now() + kPumpJoinLimit, [pumps] { pumps->settled.set(); });
  co_await pumps->settled.wait();
  give_up->stop();
  if (!pumps->all_ended()) log::warn(kEngineTarget, "output pumps did not finish within 5 s of the script ending");
}

}  // namespace

async::awaitable<ProcessOutcome> run_built_script(Engine& engine, const RunRequest& request,
                                                  const std::filesystem::path& executable,
                                                  const std::string& bin_name, RunEventSink sink,
                                                  SharedCapture capture, async::CancellationToken cancel,
                                                  std::uint32_t script_lines) {
  ProcessOutcome outcome;
  auto started = start_script(engine, request, executable);
  if (!started) {
    outcome.end = ProcessEnd{ProcessEnd::Error{started.error().text()}};
    co_return outcome;
  }
  platform::JobChild& script = *started;
  const auto pid = static_cast<std::uint32_t>(script.child.pid());
  send_event(sink, RunEvent{RunEvent::Stage{RunStage{RunStage::Started{pid}}}});

  const auto executor = co_await asio::this_coro::executor;
  const DiagnosticContext context{bin_name, request.file_name, script_lines};
  auto first_output = std::make_shared<FirstOutputCell>();
  auto panic_slot = std::make_shared<PanicSlot>();
  if (request.stdin_text && script.child.stdin_pipe) {
    asio::co_spawn(executor, feed_stdin(std::move(script.child.stdin_pipe), *request.stdin_text), asio::detached);
  }
  auto pumps = std::make_shared<PumpJoin>();
  // A pump that ended by an exception counts as ended.
  auto stdout_pump = pump_stdout(std::move(script.child.stdout_pipe), first_output, sink, capture,
                                 request.test ? std::optional<DiagnosticContext>(context) : std::nullopt);
  asio::co_spawn(executor, std::move(stdout_pump), [pumps](std::exception_ptr) { pumps->one_ended(); });
  auto stderr_pump =
      pump_stderr(std::move(script.child.stderr_pipe), first_output, panic_slot, capture, sink, context);
  asio::co_spawn(executor, std::move(stderr_pump), [pumps](std::exception_ptr) { pumps->one_ended(); });

  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = deadline_after(Clock::now(), *request.timeout);

  auto race = std::make_shared<EndRace>();
  Ending ending = co_await race_to_end(script.child, race, cancel, deadline);
  outcome.end = std::move(ending.end);
  outcome.exit_code = ending.exit_code;

  co_await end_job(script, race, ending.exited);
  outcome.leftover_processes = co_await wait_job_drained(script.job);
  if (auto peak = script.job.peak_memory()) outcome.peak_memory_bytes = *peak;
  co_await join_pumps(pumps);

  outcome.panic = panic_slot->take();
  outcome.first_output_at = first_output->get();
  co_return outcome;
}

}  // namespace zephrin::core
