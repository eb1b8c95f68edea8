// Starting children, in one run: a plain child and a child in a kill-on-close job, each started,
// awaited and cleared up, alternately from this process as it is and while it holds 512 MiB more, as
// a long-running server may. Starting must not copy the caller's memory: the ratio of the two should
// stay near 1, and the job's peak memory ("child_peak_MiB") must be the child's own, not ours.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>

#include "core/platform/job.h"
#include "core/platform/process.h"

namespace {

using namespace zephrin::core;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kHeld = 512 * kMiB;

platform::Command quiet_true() {
  platform::Command command;
  command.program = "true";
  command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::Null;
  return command;
}

/// One start, wait and clean-up in seconds; the job's peak memory in `peak` when `in_job`.
double start_once(const platform::Command& command, bool in_job, std::uint64_t& peak, benchmark::State& state) {
  const auto start = Clock::now();
  if (in_job) {
    auto started = platform::spawn_in_job(command);
    if (!started || !started->child.wait()) state.SkipWithError("spawn_in_job failed");
    else if (auto p = started->job.peak_memory()) peak = std::max(peak, *p);
  } else {
    auto child = platform::spawn(command);
    if (!child || !child->wait()) state.SkipWithError("spawn failed");
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StartCostWithALargeCaller(benchmark::State& state) {
  platform::ignore_sigpipe();
  const bool in_job = state.range(0) == 1;
  const platform::Command command = quiet_true();
  constexpr int kRounds = 20;
  double small_sum = 0, large_sum = 0, ratio_sum = 0;
  std::uint64_t small_peak = 0, large_peak = 0;
  for (auto _ : state) {
    double small = 0, large = 0;
    for (int i = 0; i < kRounds; ++i) small += start_once(command, in_job, small_peak, state);
    void* held = ::mmap(nullptr, kHeld, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (held == MAP_FAILED) {
      state.SkipWithError("cannot map the caller's memory");
      break;
    }
    std::memset(held, 1, kHeld);
    for (int i = 0; i < kRounds; ++i) large += start_once(command, in_job, large_peak, state);
    ::munmap(held, kHeld);
    state.SetIterationTime(large / kRounds);
    small_sum += small / kRounds;
    large_sum += large / kRounds;
    ratio_sum += large / small;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["small_caller_ms"] = small_sum / n * 1e3;
  state.counters["large_caller_ms"] = large_sum / n * 1e3;
  state.counters["ratio_large_to_small"] = ratio_sum / n;
  if (in_job) {
    state.counters["child_peak_MiB"] = static_cast<double>(small_peak) / kMiB;
    state.counters["child_peak_large_caller_MiB"] = static_cast<double>(large_peak) / kMiB;
  }
}

// Argument 0: a plain child; 1: a child in a job.
BENCHMARK(BM_StartCostWithALargeCaller)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
