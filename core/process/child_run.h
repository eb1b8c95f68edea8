// The one way the core runs a child process to its end: started in a kill-on-close job, its input
// fed, both output pipes read, its exit raced against cancellation and a time limit, and whatever it
// left behind ended and counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/error.h"
#include "core/platform/command.h"
#include "core/platform/fd.h"
#include "core/platform/process.h"
#include "core/process/pipe_reader.h"
#include "core/process/process_end.h"

namespace zephrin::core {

/// A reader of the caller's own, for a pipe that needs more than lines or chunks: a task given the
/// pipe, started beside the child. It owns what it touches, so it may outlive the run.
using PipeTask = std::function<async::awaitable<void>(platform::Fd pipe)>;
/// How one output stream is read. Without a reader the child writes to the null device. Line and
/// chunk handlers run on one task of the runner, never at the same time, and never after the run.
using OutputReader = std::variant<std::monostate, LineHandler, ChunkHandler, PipeTask>;

/// A writer of the child's standard input: a task given the pipe, started beside the child, which
/// writes what it wants and drops the pipe when done. It may outlive the run.
using StdinWriter = std::function<async::awaitable<void>(platform::Fd pipe)>;
/// The child's standard input: the null device, a text written whole and then closed (a write that
/// fails, because the child exited or closed its input, ends it early), or a writer.
using StdinSource = std::variant<std::monostate, std::string, StdinWriter>;

struct ChildRun {
  /// Program, arguments, environment and working folder; its standard streams are set from below.
  platform::Command command;
  StdinSource stdin_source;
  OutputReader stdout_reader;
  OutputReader stderr_reader;
  /// Counted from just after the start, in the time the job could run: while this program holds its
  /// jobs still (platform::suspend_with_jobs) it does not run down.
  std::optional<std::chrono::milliseconds> time_limit;
  /// Called with the child's pid once it has started, before any of its output is handed on.
  std::function<void(platform::ProcessId)> on_started;
  /// How long after the end the readers may take to reach the end of their pipes. Line and chunk
  /// readers are stopped then; reader tasks are left running.
  std::chrono::milliseconds reader_grace{5000};
  /// Asked once `reader_grace` has passed with a reader unfinished, and again every 100 ms while it
  /// says yes: whether a reader is still handing on output it has read, which the wait then does not
  /// cut off. Without it the wait ends with the grace.
  std::function<bool()> readers_busy;
  /// Whether the job's peak memory is wanted. Where the system keeps no peak for the job, its
  /// processes are sampled while it runs, and a sample reads each one's page tables, which holds
  /// up a compiler that maps memory meanwhile: a job nobody reports the memory of is not sampled.
  bool measure_memory = false;
};

/// How a child ended: the one record of it, which its caller reads or takes whole.
struct ChildOutcome {
  /// A failed wait is an `Error` that ran, with the wait's error text.
  ProcessEnd end{ProcessEnd::Exited{}};
  /// When it exited: its own code, or 128 + N after death by signal N, as shells report it.
  std::optional<std::int32_t> exit_code;
  /// The signal that ended it, when one did.
  std::optional<int> signal;
  /// The wait failed because its job's holder was killed while it ran (a program can kill its
  /// parent); it was ended with its job all the same.
  bool holder_lost = false;
  /// Processes of the job still active when the drain after the end gave up.
  std::uint32_t leftover_processes = 0;
  /// Peak memory of the job; absent when it could not be read or was not asked for.
  std::optional<std::uint64_t> peak_memory_bytes;
  /// False when a reader had not reached the end of its pipe when the wait for it ended.
  bool readers_finished = true;
  /// When the child's end was settled (its exit seen, or its job killed), before the drain and the
  /// wait for the readers, which a slow reader of its output can make long. Absent only where no
  /// child started (an outcome a caller made for a start that failed).
  std::optional<std::chrono::steady_clock::time_point> ended_at;
};

/// Runs `run`: starts it, then waits for the first of its exit, `cancel` and the time limit (when
/// several are ready at once, which one wins is left to chance). Whatever the end, every process of
/// the job is then killed (also after a normal exit: what the child left running ends with it), the
/// job is drained and its peak memory read, and the readers get `reader_grace` to finish (longer
/// while `readers_busy` says they are still handing output on). Fails only
/// when the child cannot be started; nothing is called then.
async::awaitable<Result<ChildOutcome>> run_child(ChildRun run, async::CancellationToken cancel);

}  // namespace zephrin::core
