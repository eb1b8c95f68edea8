// One cargo run of a script's bin target: a cargo command run in a kill-on-close job, its JSON
// messages mapped to the script as they arrive, its standard error kept and streamed; and the tests
// on its standard error that the engine's retries go by.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/cargo/cargo_stderr_tail.h"
#include "core/diagnostics/cargo_messages.h"
#include "core/diagnostics/context.h"
#include "core/diagnostics/diagnostic.h"
#include "core/error.h"
#include "core/output/run_events.h"
#include "core/platform/command.h"
#include "core/script/header.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {

/// The cargo subcommand of a build.
enum class CargoCommand : std::uint8_t { Build = 0, Check = 1, Clippy = 2, Test = 3 };

/// "build", "check", "clippy" or "test".
std::string_view cargo_command_text(CargoCommand command);

/// Everything one cargo run is started from.
struct CargoJob {
  /// cargo's working folder: the crate-set folder holding Cargo.toml.
  std::filesystem::path folder;
  /// CARGO_TARGET_DIR, shared by every crate set.
  std::filesystem::path target_dir;
  std::string bin;
  Toolchain toolchain;
  CargoCommand command = CargoCommand::Build;
  bool release = false;
  /// Link with rust-lld.
  bool use_lld = false;
  /// Pass "--offline"; only the offline retry sets it.
  bool offline = false;
};

/// What one cargo run left behind.
struct CargoOutcome {
  CargoMessages messages;
  /// Every line of cargo's standard error in order, each followed by a line feed; colours kept.
  /// Past `kMaxCargoStderrBytes` only its last part, after a line that says so.
  std::string stderr_text;
  /// Absent when the run was cancelled; 128 + N when cargo was ended by signal N.
  std::optional<std::int32_t> exit_code;
  /// The signal that ended cargo, when one did (an out-of-memory kill, say) and the run was not cancelled.
  std::optional<int> signal;
  std::chrono::steady_clock::duration elapsed{};
  /// Processes still active in the job when the drain after cargo's end gave up.
  std::uint32_t leftover_processes = 0;
  bool cancelled = false;
  /// cargo ran, and its job's holder was killed before it told cargo's end; the job was ended.
  bool holder_lost = false;
};

/// Exit code 0 and no "build-finished" message that said otherwise.
bool build_succeeded(const CargoOutcome& outcome);

/// "cargo was ended by signal 9 (SIGKILL)" when a signal ended cargo: cargo itself then said
/// nothing of why the build stopped.
std::optional<std::string> cargo_signal_text(const CargoOutcome& outcome);

/// "cargo exited with code 3" and the last lines of its standard error, when cargo exited by itself
/// with a code other than 0: the words for a failure of which cargo named no error.
std::optional<std::string> cargo_exit_text(const CargoOutcome& outcome);

/// The command `run_cargo_once` starts for `job`, arguments and environment changes included; not
/// started. Pure apart from `tool_command`, which reads nothing either.
platform::Command make_cargo_command(const CargoJob& job);

/// `stderr_text` tells that rust-lld could not be found (the test of the linker fallback).
bool stderr_says_lld_missing(std::string_view stderr_text);
/// `stderr_text` tells that the crate registry could not be reached (the test of the offline retry).
bool stderr_says_network_failure(std::string_view stderr_text);

/// Runs cargo once for `job` on the core's child runner. Both pipes are read at the same time, line
/// by line and lossily decoded, so cargo never blocks on a full pipe; on its end or on `cancel` the
/// job is terminated and drained. The error is that of starting cargo or of waiting for its exit.
async::awaitable<Result<CargoOutcome>> run_cargo_once(const CargoJob& job, const DiagnosticContext& context,
                                                      const RunEventSink& sink, const async::CancellationToken& cancel);

/// Whether `rustc -vV` of the toolchain names a Windows MSVC host; false when it cannot be run or
/// prints no host line.
async::awaitable<bool> query_msvc_host(const Toolchain& toolchain);

}  // namespace zephrin::core
