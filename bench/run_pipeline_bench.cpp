// Whole runs through Engine::run against the real cargo, as ratios measured in one run:
//  (a) edit-and-rerun of a script whose crates are built, against `cargo build` of the same bin of the
//      same crate-set package plus running its program by hand (target: at most 1.1);
//  (b) a new script in an already-built set, against edit-and-rerun (target: at most 1.2);
//  (c) the process's peak memory growth while a run captures 100 MiB of output, against that output
//      (target: at most 2);
//  (d) a script printing 300 MiB with records among its text: the capture keeps the 200 MiB cap, every
//      record, and one Dropped segment first.
// Uses the tests' cargo home (Debian's crates, offline) and a home folder of its own.
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/async/runtime.h"
#include "core/crate_sets/bin_names.h"
#include "core/engine/engine.h"
#include "core/engine/run_pipeline.h"
#include "core/platform/process.h"
#include "core/script/wrap.h"

namespace {

using namespace zephrin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::die;
using bench::median;

constexpr int kRounds = 5;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// A "kB" line of /proc/self/status, in bytes.
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

/// Starts a new peak: freed heap goes back to the system, then VmHWM drops to the resident size.
void reset_peak_memory() {
  ::malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

class Bench {
 public:
  explicit Bench(fs::path home) : engine_(std::move(home), core::Settings{}) {}

  core::RunReport run(const std::string& name, const std::string& code, bool capture = true) {
    core::RunRequest request;
    request.name = name;
    request.file_name = "script.rs";
    request.code = code;
    request.capture = capture;
    return runtime_.block_on(engine_.run(std::move(request), core::async::CancellationToken(), nullptr));
  }

  /// Engine::run of `code` as `name`, in milliseconds; the run must succeed.
  double timed_run(const std::string& name, const std::string& code, bool capture = true) {
    const auto start = Clock::now();
    core::RunReport report = run(name, code, capture);
    const double ms = ms_since(start);
    if (report.status != core::RunStatus{core::RunStatus::Success{}}) {
      die("run of " + name + " ended " + core::run_status_debug_text(report.status) + "\n" + report.build_log);
    }
    return ms;
  }

  /// What a user does by hand in the same package: write the bin source, `cargo build` it, run it.
  double timed_by_hand(const std::string& name, const std::string& code) {
    const auto entry = engine_.bin(name);
    if (!entry) die("no crate set recorded for " + name);
    auto wrapped = core::wrap_script(code, std::nullopt);
    if (!wrapped) die("cannot wrap the by-hand script");
    const std::string bin = core::script_bin_name(name);
    const fs::path target = engine_.home() / "target";
    const auto start = Clock::now();
    {
      std::ofstream source(core::crate_set_bin_path(entry->set_folder, bin), std::ios::binary | std::ios::trunc);
      source << wrapped->main_rs;
    }
    const std::string command = "cd " + shell_quote(entry->set_folder.string()) +
                                " && CARGO_TARGET_DIR=" + shell_quote(target.string()) + " cargo build --quiet --bin " +
                                bin + " && " + shell_quote((target / "debug" / bin).string()) + " > /dev/null";
    if (std::system(command.c_str()) != 0) die("by-hand build failed: " + command);
    return ms_since(start);
  }

  std::uint64_t captured_bytes(const core::RunReport& report) const {
    std::uint64_t bytes = 0;
    if (!report.output) return 0;
    for (const auto& segment : report.output->segments) {
      if (const auto* text = std::get_if<core::CapturedSegment::Text>(&segment.value)) bytes += text->text.size();
      if (const auto* record = std::get_if<core::CapturedSegment::Record>(&segment.value)) {
        bytes += record->record.size();
      }
    }
    return bytes;
  }

 private:
  core::Engine engine_;
  core::async::Runtime runtime_{2};
};

std::string edit(const char* what, int round) {
  return "let round = " + std::to_string(round) + ";\nprintln!(\"" + what + " {}\", round);\n";
}

}  // namespace

int main() {
  core::platform::ignore_sigpipe();
  const fs::path root = bench::make_temp_folder();
  bench::use_test_toolchain();

  int failures = 0;
  {
    Bench bench(root / "home");
    // Warms the default set and builds the bin once, so every round below rebuilds only the script.
    bench.timed_run("bench_edit", edit("warm-up", 0));

    // (a) and (b), interleaved so that machine noise falls on all three alike.
    std::vector<double> engine_ms, by_hand_ms, new_script_ms;
    for (int round = 1; round <= kRounds; ++round) {
      engine_ms.push_back(bench.timed_run("bench_edit", edit("engine", round)));
      by_hand_ms.push_back(bench.timed_by_hand("bench_edit", edit("by hand", round)));
      new_script_ms.push_back(bench.timed_run("bench_new_" + std::to_string(round), edit("new", round)));
    }
    const double edit_ratio = median(engine_ms) / median(by_hand_ms);
    const double new_ratio = median(new_script_ms) / median(engine_ms);
    std::printf("(a) edit-and-rerun: engine %.1f ms, by hand %.1f ms, ratio %.3f (target <= 1.1)\n", median(engine_ms),
                median(by_hand_ms), edit_ratio);
    std::printf("(b) new script in a warm set: %.1f ms, ratio to edit-and-rerun %.3f (target <= 1.2)\n",
                median(new_script_ms), new_ratio);

    {  // the report goes before (d) measures
      // (c) Peak memory while capturing 100 MiB.
      const std::string hundred_mib =
          "use std::io::Write;\nlet line = \"x\".repeat(1023) + \"\\n\";\nlet mut out = std::io::stdout().lock();\n"
          "for _ in 0..102400 {\n    out.write_all(line.as_bytes())?;\n}\n";
      // Built once without capture, so the measured run only runs and nothing earlier was kept.
      bench.timed_run("bench_capture", hundred_mib, false);
      reset_peak_memory();
      const std::uint64_t resident_before = status_bytes("VmRSS");
      const core::RunReport captured = bench.run("bench_capture", hundred_mib);
      const std::uint64_t peak = status_bytes("VmHWM");
      const std::uint64_t kept = bench.captured_bytes(captured);
      const double memory_ratio =
          kept == 0 ? 0.0 : static_cast<double>(peak - std::min(peak, resident_before)) / static_cast<double>(kept);
      std::printf("(c) capture of %.1f MiB: peak memory grew %.1f MiB, ratio %.3f (target <= 2)\n",
                  static_cast<double>(kept) / 1048576.0,
                  static_cast<double>(peak - std::min(peak, resident_before)) / 1048576.0, memory_ratio);
      if (kept != 100u * 1048576u) {
        std::printf("    FAIL: expected 100 MiB kept\n");
        ++failures;
      }
    }

    // (d) 300 MiB against the 200 MiB cap, with ten records among the text.
    const std::string three_hundred_mib =
        "use std::io::Write;\nlet block = (\"y\".repeat(1023) + \"\\n\").repeat(1024);\n"
        "for i in 0..300u32 {\n    std::io::stdout().write_all(block.as_bytes())?;\n"
        "    if i % 30 == 0 {\n        dump!(i, \"mark\");\n    }\n}\n";
    bench.timed_run("bench_cap", three_hundred_mib, false);
    reset_peak_memory();
    const std::uint64_t resident_before_cap = status_bytes("VmRSS");
    const core::RunReport capped = bench.run("bench_cap", three_hundred_mib);
    const std::uint64_t peak_cap = status_bytes("VmHWM");
    std::vector<std::uint64_t> marks;
    std::size_t dropped_segments = 0;
    bool dropped_first = false;
    if (capped.output) {
      const auto& segments = capped.output->segments;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (std::holds_alternative<core::CapturedSegment::Dropped>(segments[i].value)) {
          ++dropped_segments;
          dropped_first = dropped_first || i == 0;
        } else if (const auto* record = std::get_if<core::CapturedSegment::Record>(&segments[i].value)) {
          marks.push_back(record->record.value()["value"].get<std::uint64_t>());
        }
      }
    }
    const std::vector<std::uint64_t> expected_marks = {0, 30, 60, 90, 120, 150, 180, 210, 240, 270};
    const std::uint64_t kept_cap = bench.captured_bytes(capped);
    const bool cap_ok = capped.output && kept_cap <= core::kDefaultCaptureCapBytes && marks == expected_marks &&
                        dropped_segments == 1 && dropped_first && capped.output->dropped_bytes > 0;
    std::printf(
        "(d) 300 MiB printed: %.1f MiB kept (cap 200), %zu of 10 records, %zu Dropped segment(s)%s, "
        "%.1f MiB dropped, peak memory grew %.1f MiB: %s\n",
        static_cast<double>(kept_cap) / 1048576.0, marks.size(), dropped_segments, dropped_first ? " first" : "",
        capped.output ? static_cast<double>(capped.output->dropped_bytes) / 1048576.0 : 0.0,
        static_cast<double>(peak_cap - std::min(peak_cap, resident_before_cap)) / 1048576.0, cap_ok ? "ok" : "FAIL");
    if (!cap_ok) ++failures;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return failures == 0 ? 0 : 1;
}
