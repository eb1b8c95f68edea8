// What one run of a script reports: timings, the program's end, diagnostics, panic, output and test
// results.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostics/diagnostic.h"
#include "core/diagnostics/panic.h"
#include "core/output/capture.h"
#include "core/script/wrap.h"

namespace zephrin::core {

/// How a run ended. Only `Error` carries data; a failed program's code is the report's `exit_code`.
struct RunStatus {
  struct Success {
    bool operator==(const Success&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  struct CompileError {
    bool operator==(const CompileError&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
  };

  std::variant<Success, Failed, CompileError, Cancelled, TimedOut, Error> value;
  bool operator==(const RunStatus&) const = default;
};

/// The name of each way a run ends, in the order of `RunStatus::value`'s alternatives: the one
/// spelling the report's readers (text, JSON, metrics, the agent's records) take theirs from.
inline constexpr std::array<std::string_view, 6> kRunStatusNames{"success",   "failed",    "compile_error",
                                                                 "cancelled", "timed_out", "error"};
static_assert(kRunStatusNames.size() == std::variant_size_v<decltype(RunStatus::value)>);

/// The status's name from `kRunStatusNames`.
constexpr std::string_view run_status_name(const RunStatus& status) { return kRunStatusNames[status.value.index()]; }

/// The name in its debug form, "Success", "CompileError", ..., and for an error "Error(" + the text
/// quoted and escaped + ")".
std::string run_status_debug_text(const RunStatus& status);

struct TestCase {
  std::string name;
  /// "ok", "FAILED", or the harness's outcome text starting with "ignored".
  std::string result;
  bool operator==(const TestCase&) const = default;
};

struct TestSummary {
  std::vector<TestCase> cases;
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t ignored = 0;
  bool operator==(const TestSummary&) const = default;
};

struct RunReport {
  /// Present only when the set's crates had to be built first.
  std::optional<double> prepare_crates_ms;
  std::optional<double> build_ms;
  std::optional<double> run_ms;
  std::optional<double> first_output_ms;
  double total_ms = 0;
  std::optional<std::uint64_t> peak_memory_bytes;
  std::vector<ScriptDiagnostic> diagnostics;
  /// cargo's standard error of this run's builds, the warm-up build first.
  std::string build_log;
  std::optional<ScriptPanic> panic;
  /// Present only when the request asked for captured output.
  std::optional<CapturedOutput> output;
  /// Present only in test mode after the program ran, when the harness's record of its results
  /// could be read (a diagnostic says why not).
  std::optional<TestSummary> tests;
  RunStatus status{RunStatus::Success{}};
  std::optional<std::int32_t> exit_code;
  std::uint32_t leftover_processes = 0;
  std::optional<ScriptMode> mode;
};

}  // namespace zephrin::core
