#include "core/process/child_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "core/async/event.h"
#include "core/async/work_before_exit.h"
#include "core/platform/fd_stream.h"
#include "core/platform/job.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;
using Clock = std::chrono::steady_clock;

/// A steady timer that may be stopped from any thread: its wait and its cancel both run on a strand
/// of its own. The callback runs once, when the time comes and the alarm was not stopped first.
class Alarm : public std::enable_shared_from_this<Alarm> {
 public:
  static std::shared_ptr<Alarm> start(const async::Executor& executor, Clock::time_point at,
                                      std::function<void()> on_ring) {
    auto alarm = std::shared_ptr<Alarm>(new Alarm(executor));
    alarm->timer_.expires_at(at);
    // The pending wait owns the alarm until it completes, rung or stopped.
    alarm->timer_.async_wait(
        asio::bind_executor(alarm->strand_, [alarm, on_ring = std::move(on_ring)](const async::error_code& ec) {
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

/// Counts the readers out; `settled` is set when all have ended or the wait for them gave up.
struct ReaderJoin {
  explicit ReaderJoin(int readers) : running(readers) {
    if (readers == 0) settled.set();
  }
  std::atomic<int> running;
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

/// A run's time limit, counted in the time its job could run: while this program holds its jobs
/// still (suspended by Ctrl+Z) the limit does not run down, so a suspended script is never timed
/// out for the time it was held, and once continued it has the time it had left.
class TimeLimit {
 public:
  explicit TimeLimit(Clock::time_point deadline) : deadline_(deadline), held_at_start_(platform::jobs_held_time()) {}

  /// The earliest time the limit can have passed: the deadline, put off by every hold since.
  Clock::time_point due() const {
    const Clock::duration held = platform::jobs_held_time() - held_at_start_;
    return held >= Clock::time_point::max() - deadline_ ? Clock::time_point::max() : deadline_ + held;
  }
  /// Never while a hold goes on: the time held counts up to now.
  bool passed() const { return Clock::now() >= due(); }

 private:
  Clock::time_point deadline_;
  Clock::duration held_at_start_;
};

/// Rings once a time limit has passed; an alarm that comes early, because a hold put the limit off,
/// waits again for the rest.
class LimitAlarm : public std::enable_shared_from_this<LimitAlarm> {
 public:
  static std::shared_ptr<LimitAlarm> start(const async::Executor& executor, TimeLimit limit,
                                           std::function<void()> on_passed) {
    auto alarm = std::shared_ptr<LimitAlarm>(new LimitAlarm(executor, limit, std::move(on_passed)));
    alarm->arm();
    return alarm;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (alarm_) alarm_->stop();
  }

 private:
  LimitAlarm(const async::Executor& executor, TimeLimit limit, std::function<void()> on_passed)
      : executor_(executor), limit_(limit), on_passed_(std::move(on_passed)) {}

  void arm() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // At least a moment on: a hold that began just as the limit came must not spin the alarm.
    const auto at = std::max(limit_.due(), Clock::now() + std::chrono::milliseconds(1));
    alarm_ = Alarm::start(executor_, at, [self = shared_from_this()] {
      if (self->limit_.passed()) self->on_passed_();
      else self->arm();
    });
  }

  async::Executor executor_;
  TimeLimit limit_;
  std::function<void()> on_passed_;
  std::mutex mutex_;
  std::shared_ptr<Alarm> alarm_;
  bool stopped_ = false;
};

/// The end to take once something has woken the run: every branch that is ready now may be taken,
/// whichever woke it.
Branch choose_branch(EndRace& race, platform::Child& child, const async::CancellationToken& cancel,
                     const std::optional<TimeLimit>& limit) {
  for (Branch candidate : shuffled_branches()) {
    bool ready = false;
    switch (candidate) {
      case Branch::Exited: {
        auto polled = child.try_wait();
        ready = race.exit_result().has_value() || (polled && polled->has_value());
        break;
      }
      case Branch::Cancelled: ready = cancel.is_cancelled(); break;
      case Branch::TimedOut: ready = limit && limit->passed(); break;
    }
    if (ready) return candidate;
  }
  std::lock_guard lock(race.mutex);
  return race.first.value_or(Branch::Exited);
}

/// Writes all of `text`, then closes the pipe so the child sees the end of its input.
async::awaitable<void> feed_text(platform::Fd pipe, std::string text) {
  auto executor = co_await asio::this_coro::executor;
  platform::FdStream out(executor);
  async::error_code ec;
  out.assign(pipe.get(), ec);
  if (ec) co_return;  // `pipe` still owns the descriptor and closes it
  (void)pipe.release();
  if (!text.empty()) {
    (void)co_await asio::async_write(out, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  }
  out.close(ec);
}

platform::Stdio mode_for(const OutputReader& reader) {
  return std::holds_alternative<std::monostate>(reader) ? platform::Stdio::Null : platform::Stdio::Pipe;
}

/// The handler of a line or chunk reader; nothing for the other kinds.
std::optional<PipeHandler> handler_of(const OutputReader& reader) {
  if (const auto* lines = std::get_if<LineHandler>(&reader)) return PipeHandler{*lines};
  if (const auto* chunks = std::get_if<ChunkHandler>(&reader)) return PipeHandler{*chunks};
  return std::nullopt;
}

/// When the job's memory is first sampled, and the least time between samples: a run that ends
/// sooner is never sampled, and a job whose sample takes longer (many processes, or large ones) is
/// sampled less often, so that sampling takes at most a fifth of the waiting thread's time.
constexpr std::chrono::milliseconds kFirstSample{100};
constexpr std::chrono::milliseconds kSampleInterval{250};
constexpr int kSampleCostFactor = 5;

/// Waits for the first of: the child exits, `cancel` fires, `limit` passes; samples the job's
/// memory meanwhile when `sample` says so.
async::awaitable<Branch> race_to_end(platform::Child& child, const platform::Job& job, std::shared_ptr<EndRace> race,
                                     const async::CancellationToken& cancel, std::optional<TimeLimit> limit,
                                     bool sample) {
  const auto executor = co_await asio::this_coro::executor;
  // The waiter reads the Child only as it starts; the run awaits `waiter_done` before it lets the
  // Child go, so the waiter never outlives it.
  auto exit_wait = child.async_wait();
  asio::co_spawn(executor, std::move(exit_wait), [race](std::exception_ptr error, Result<platform::ExitStatus> status) {
    if (error) status = std::unexpected(Error{"waiting for the process failed"});
    race->offer_exit(std::move(status));
  });
  auto on_cancel = cancel.on_cancel([race] { race->offer(Branch::Cancelled); });
  std::shared_ptr<LimitAlarm> time_limit;
  if (limit) time_limit = LimitAlarm::start(executor, *limit, [race] { race->offer(Branch::TimedOut); });

  if (!sample) co_await race->decided.wait();
  for (auto next_sample = Clock::now() + kFirstSample; sample;) {
    async::CancellationToken tick;
    auto sample_time = Alarm::start(executor, next_sample, [tick] { tick.cancel(); });
    const bool decided = co_await race->decided.wait(tick);
    sample_time->stop();
    if (decided) break;
    const auto began = Clock::now();
    job.sample_memory();
    const auto now = Clock::now();
    next_sample = now + std::max<Clock::duration>(kSampleInterval, kSampleCostFactor * (now - began));
  }
  const Branch branch = choose_branch(*race, child, cancel, limit);
  on_cancel.reset();
  if (time_limit) time_limit->stop();
  co_return branch;
}

/// How long the job's holder has to tell the child's end once the job is being ended. It answers in
/// a moment unless a script stopped it; then it is killed, and the job ends without it.
constexpr std::chrono::seconds kHolderAnswer{1};

/// Ends everything in the job and waits for the child itself to be gone; an outcome that tells how
/// it ended, its exit code and signal when it ended by itself.
async::awaitable<ChildOutcome> end_job(platform::JobChild& started, std::shared_ptr<EndRace> race, Branch branch,
                                       bool sample) {
  (void)started.job.terminate(sample);
  if (branch != Branch::Exited) (void)started.child.kill();
  if (!race->waiter_done.is_set()) {
    const auto executor = co_await asio::this_coro::executor;
    async::CancellationToken late;
    auto alarm = Alarm::start(executor, Clock::now() + kHolderAnswer, [late] { late.cancel(); });
    const bool answered = co_await race->waiter_done.wait(late);
    alarm->stop();
    if (!answered) started.job.kill_holder();  // the waiter then sees the holder gone
  }
  co_await race->waiter_done.wait();
  auto result = race->exit_result();
  ChildOutcome ended;
  if (branch == Branch::Cancelled) {
    ended.end = ProcessEnd{ProcessEnd::Cancelled{}};
  } else if (branch == Branch::TimedOut) {
    ended.end = ProcessEnd{ProcessEnd::TimedOut{}};
  } else if (!result || !*result) {
    // Waiting failed: the kill above ends it; a second wait only keeps its pid ours until then.
    (void)started.child.kill();
    auto again = started.child.async_wait();
    (void)co_await std::move(again);
    const std::string text = result ? result->error().text() : "waiting for the process failed";
    ended.end = ProcessEnd{ProcessEnd::Error{text, true}};
    ended.holder_lost = started.job.holder_lost();
  } else {
    // A death by signal N is an exit with code 128 + N, as shells say.
    const platform::ExitStatus& status = **result;
    ended.exit_code = status.signal != 0 ? 128 + status.signal : status.code;
    if (status.signal != 0) ended.signal = status.signal;
  }
  co_return ended;
}

constexpr auto kBusyReaderPoll = std::chrono::milliseconds(100);

/// Settles the wait for `readers` at `at`, or later while `busy` says a reader is still handing
/// output on. The first alarm is returned; the later ones stop by themselves once the readers end.
std::shared_ptr<Alarm> settle_when_idle(const async::Executor& executor, std::shared_ptr<ReaderJoin> readers,
                                        Clock::time_point at, std::function<bool()> busy) {
  return Alarm::start(executor, at, [executor, readers, busy] {
    if (readers->all_ended()) return;
    if (busy && busy()) (void)settle_when_idle(executor, readers, Clock::now() + kBusyReaderPoll, busy);
    else readers->settled.set();
  });
}

/// Waits up to `grace` for the readers (longer while `busy`), then stops the line and chunk readers
/// and waits for them to have stopped (they use the caller's handlers); reader tasks are left to
/// themselves.
async::awaitable<bool> join_readers(std::shared_ptr<ReaderJoin> readers, std::chrono::milliseconds grace,
                                    std::function<bool()> busy, async::CancellationToken stop_handlers,
                                    async::Event handlers_done) {
  bool finished = readers->all_ended();
  if (!finished) {
    const auto executor = co_await asio::this_coro::executor;
    auto give_up = settle_when_idle(executor, readers, Clock::now() + grace, std::move(busy));
    co_await readers->settled.wait();
    give_up->stop();
    finished = readers->all_ended();
  }
  stop_handlers.cancel();
  co_await handlers_done.wait();
  co_return finished;
}

}  // namespace

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
async::awaitable<Result<ChildOutcome>> run_child(ChildRun run, async::CancellationToken cancel) {
  platform::Command command = std::move(run.command);
  command.stdin_mode =
      std::holds_alternative<std::monostate>(run.stdin_source) ? platform::Stdio::Null : platform::Stdio::Pipe;
  command.stdout_mode = mode_for(run.stdout_reader);
  command.stderr_mode = mode_for(run.stderr_reader);
  auto started = platform::spawn_in_job(command);
  if (!started) co_return std::unexpected(started.error());
  platform::JobChild& job = *started;
  if (run.on_started) run.on_started(job.child.pid());

  const auto executor = co_await asio::this_coro::executor;
  if (job.child.stdin_pipe) {
    if (auto* text = std::get_if<std::string>(&run.stdin_source)) {
      asio::co_spawn(executor, feed_text(std::move(job.child.stdin_pipe), std::move(*text)), asio::detached);
    } else if (auto* writer = std::get_if<StdinWriter>(&run.stdin_source)) {
      asio::co_spawn(executor, (*writer)(std::move(job.child.stdin_pipe)), asio::detached);
    }
  }

  // Line and chunk readers share one task; each reader task is a task of its own.
  const auto out_handler = handler_of(run.stdout_reader);
  const auto err_handler = handler_of(run.stderr_reader);
  const bool handlers = out_handler || err_handler;
  const auto* out_task = std::get_if<PipeTask>(&run.stdout_reader);
  const auto* err_task = std::get_if<PipeTask>(&run.stderr_reader);
  auto readers = std::make_shared<ReaderJoin>(int{handlers} + int{out_task != nullptr} + int{err_task != nullptr});
  async::CancellationToken stop_handlers;
  async::Event handlers_done;
  if (handlers) {
    const PipeHandler ignore{ChunkHandler{[](std::string_view) {}}};
    auto reading = read_pipes(
        out_handler ? std::move(job.child.stdout_pipe) : platform::Fd{}, out_handler.value_or(ignore),
        err_handler ? std::move(job.child.stderr_pipe) : platform::Fd{}, err_handler.value_or(ignore), stop_handlers);
    asio::co_spawn(executor, std::move(reading), [readers, handlers_done](std::exception_ptr, bool ended) {
      if (ended) readers->one_ended();
      handlers_done.set();
    });
  } else {
    handlers_done.set();
  }
  // A reader task that ended by an exception counts as ended.
  if (out_task) {
    asio::co_spawn(executor, (*out_task)(std::move(job.child.stdout_pipe)),
                   [readers](std::exception_ptr) { readers->one_ended(); });
  }
  if (err_task) {
    asio::co_spawn(executor, (*err_task)(std::move(job.child.stderr_pipe)),
                   [readers](std::exception_ptr) { readers->one_ended(); });
  }

  std::optional<TimeLimit> limit;
  if (run.time_limit)
    if (auto deadline = deadline_after(Clock::now(), *run.time_limit)) limit.emplace(*deadline);
  auto race = std::make_shared<EndRace>();
  const Branch branch = co_await race_to_end(job.child, job.job, race, cancel, limit, run.measure_memory);

  ChildOutcome outcome = co_await end_job(job, race, branch, run.measure_memory);
  outcome.ended_at = Clock::now();
  outcome.leftover_processes = co_await platform::wait_job_drained(job.job);
  if (run.measure_memory)
    if (auto peak = job.job.peak_memory()) outcome.peak_memory_bytes = *peak;
  outcome.readers_finished =
      co_await join_readers(readers, run.reader_grace, std::move(run.readers_busy), stop_handlers, handlers_done);
  // Drained, a job whose child ended by itself holds no process any more: its holder still ends
  // and is reaped, which nobody but the program's exit waits for. A job that was ended (cancelled,
  // out of time, its holder lost) goes here, as before: what its holder left may still be ours.
  if (branch == Branch::Exited && !outcome.holder_lost) async::drop_before_exit(std::move(*started));
  co_return outcome;
}
#pragma GCC diagnostic pop

}  // namespace zephrin::core
