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
#include "core/cargo/cargo_stderr_keeper.h"
#include "core/diagnostics/cargo_messages.h"
#include "core/diagnostics/context.h"
#include "core/diagnostics/diagnostic.h"
#include "core/error.h"
#include "core/output/run_events.h"
#include "core/platform/command.h"
#include "core/process/child_run.h"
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

/// What one cargo run left behind: how cargo ended, the child runner's own record of it taken whole
/// (`cargo_end` reads it), and what cargo wrote.
struct CargoOutcome : ChildOutcome {
  CargoMessages messages;
  /// Every line of cargo's standard error in order, each followed by a line feed; colours kept.
  /// Past `kMaxCargoStderrBytes` only its first and last parts and cargo's own error and warning
  /// lines between them, with a line that says so (`CargoStderrKeeper`).
  std::string stderr_text;
  /// A part of cargo's standard error is left out of `stderr_text`.
  bool stderr_cut = false;
  std::chrono::steady_clock::duration elapsed{};
};

/// How a cargo run ended: the one reading of its outcome that every caller goes by.
enum class CargoEnd : std::uint8_t {
  /// `build_succeeded`.
  Succeeded = 0,
  /// cargo ended by itself or by a signal, and the build did not succeed.
  Failed = 1,
  Cancelled = 2,
  /// cargo ran, and its job's holder was killed before it told cargo's end; the job was ended.
  HolderLost = 3,
};

CargoEnd cargo_end(const CargoOutcome& outcome);

/// Exit code 0 and no "build-finished" message that said otherwise.
bool build_succeeded(const CargoOutcome& outcome);

/// What a report of cargo's error text adds when a part of it is left out.
inline constexpr std::string_view kCargoStderrLeftOutNote = "(a part of what cargo wrote is left out)";

/// "cargo was ended by signal 9 (SIGKILL)" when a signal ended cargo: cargo itself then said
/// nothing of why the build stopped.
std::optional<std::string> cargo_signal_text(const CargoOutcome& outcome);

/// "cargo exited with code 3" and the last whole lines of its standard error, when cargo exited by
/// itself with a code other than 0: the words for a failure of which cargo named no error. Says so
/// when a part of cargo's standard error is left out.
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
