// Output pump figures, in one run: the stdout pump's rate against a plain read of the same bytes,
// the peak memory of capturing 100 MiB, and 300 MiB with records through the 200 MiB cap.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/async/runtime.h"
#include "core/output/stdout_pump.h"
#include "core/platform/fd.h"

namespace {

using namespace zephrin::core;

// A writer thread fills a pipe with generated blocks while either a bare read loop or pump_stdout
// drains it, so both readers face the same producer. The speed case compares the two times. The
// memory cases set the resident size before a pump against the peak after it; that peak belongs to
// the whole process, so reset_peak has to come first. Closing the write end is what ends a reader,
// and the writer is joined after that.
constexpr std::size_t kMiB = 1 << 20;

// Built on first use and then shared, so later pumps reuse its two threads.
async::Runtime& runtime() {
  static async::Runtime rt(2);
  return rt;
}

// The header carries the payload's length in bytes, without the newline that follows it. A payload
// of 25 bytes makes a frame of 35.
std::string frame(const std::string& payload) {
  return "\x1EZXQ1 " + std::to_string(payload.size()) + "\n" + payload + "\n";
}

/// One MiB of console lines, ending with a record numbered `index` when `with_record`.
std::string block(std::size_t index, bool with_record) {
  std::string out;
  out.reserve(kMiB + 64);
  const std::string record = with_record ? frame(R"({"kind":"dump","value":)" + std::to_string(index) + "}") : "";
  const std::string line = "the quick brown fox jumps over the lazy dog, line of console text 0123456789\n";
  while (out.size() + line.size() + record.size() <= kMiB) out += line;
  out.resize(kMiB - record.size(), '.');
  out += record;
  return out;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A failed write just ends the feed early. It shows up later, in the byte total of the plain
    // read or the record count of the cap case.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Writes `mib` blocks into a new pipe from a thread; the read end is returned.
struct Feed {
  // The holder must drain this end and then join the writer: the writer blocks while the pipe is
  // full, and destroying a thread not yet joined terminates the program.
  platform::Fd read;
  std::thread writer;
};
Feed feed(std::size_t mib, bool records) {
  auto pipe = platform::make_pipe();
  if (!pipe) std::abort();
  Feed f{std::move(pipe->read), {}};
  // The thread owns the write end, which closes when the thread finishes; that close is the
  // reader's end of input.
  f.writer = std::thread([w = std::move(pipe->write), mib, records]() mutable {
    // Built once, so making text does not slow the feed. Blocks with records differ by index and
    // are built one by one.
    const std::string plain = block(0, false);
    for (std::size_t i = 0; i < mib; ++i) {
      if (records) write_all(w.get(), block(i, true));
      else write_all(w.get(), plain);
    }
  });
  return f;
}

double plain_read_seconds(std::size_t mib) {
  auto f = feed(mib, false);
  const auto start = std::chrono::steady_clock::now();
  std::string buffer(0x10000, '\0');
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(f.read.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    benchmark::DoNotOptimize(buffer.data());
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.writer.join();
  // Missing bytes would make the plain read look faster than it is.
  if (total != mib * kMiB) std::abort();
  return s;
}

/// Pumps `mib` blocks into `capture`; returns the seconds taken.
double pump_seconds(std::size_t mib, bool records, SharedCapture capture) {
  auto f = feed(mib, records);
  const auto start = std::chrono::steady_clock::now();
  auto done = async::asio::co_spawn(
      runtime().executor(),
      pump_stdout(std::move(f.read), std::make_shared<FirstOutputCell>(), nullptr, std::move(capture), std::nullopt),
      async::asio::use_future);
  // Blocks until the pump has finished, and rethrows an exception that left it.
  done.get();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.writer.join();
  return s;
}

std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word) {
    // The key must include its colon, as in "VmRSS:", because whole words are compared. A missing
    // key gives 0.
    if (word == key) {
      std::uint64_t kib = 0;
      in >> kib;
      return kib;
    }
  }
  return 0;
}

/// Resets the peak resident set to the current one.
void reset_peak() {
  ::malloc_trim(0);  // freed memory of earlier cases would otherwise hide this case's growth
  // Writing 5 makes Linux set VmHWM back to the present resident size. The temporary stream is
  // flushed and closed at the end of this statement, so the reset is done on return.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Argument 1: an agent run, capture on under the default cap; 0: a console run, no capture.
void BM_StdoutPumpVsPlainRead(benchmark::State& state) {
  // A count of MiB, while kMiB is the number of bytes in one.
  constexpr std::size_t kMib = 256;
  double ratio_sum = 0;
  for (auto _ : state) {
    const double plain = plain_read_seconds(kMib);
    const double pump = pump_seconds(kMib, false, new_output_capture(state.range(0) != 0));
    // Seconds of the plain read over seconds of the pump equal the pump's rate over the plain
    // rate: 0.10 s against 0.125 s gives 0.8.
    ratio_sum += plain / pump;
    // Only the pump's time is reported; the plain read in the same round enters through the ratio.
    state.SetIterationTime(pump);
    state.counters["plain_MiBps"] = kMib / plain;
    state.counters["pump_MiBps"] = kMib / pump;
  }
  state.counters["ratio_pump_to_plain"] = ratio_sum / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMib * kMiB));
}
BENCHMARK(BM_StdoutPumpVsPlainRead)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CapturePeakMemory100MiB(benchmark::State& state) {
  constexpr std::size_t kMib = 100;
  for (auto _ : state) {
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS:");
    auto capture = new_output_capture(true);
    // The pump gets its own copy of the shared handle, so the capture can still be taken
    // afterwards.
    pump_seconds(kMib, false, capture);
    const CapturedOutput out = take_captured_output(std::move(capture));
    // Read after the output is taken, so memory used by that step counts too.
    const std::uint64_t peak = status_kib("VmHWM:");
    benchmark::DoNotOptimize(out.segments.size());
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
    // The growth is in KiB and the divisor in bytes: 153600 KiB for 100 MiB captured gives 1.5.
    state.counters["growth_to_captured"] = static_cast<double>(peak - before) * 1024.0 / (kMib * kMiB);
    state.counters["segments"] = static_cast<double>(out.segments.size());
  }
}
BENCHMARK(BM_CapturePeakMemory100MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Capture300MiBThroughTheCap(benchmark::State& state) {
  constexpr std::size_t kMib = 300;
  for (auto _ : state) {
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS:");
    auto capture = new_output_capture(true);
    pump_seconds(kMib, true, capture);
    // The totals and the limit are read first, because the next step moves the capture away.
    const std::uint64_t total = capture->totals().total_bytes;
    const std::uint64_t cap = capture->limits().cap_bytes;
    const CapturedOutput out = take_captured_output(std::move(capture));
    const std::uint64_t peak = status_kib("VmHWM:");
    std::int64_t expected = 0;
    bool in_order = true;
    for (const auto& s : out.segments) {
      if (auto* r = std::get_if<CapturedSegment::Record>(&s.value)) {
        // Each record must carry the number of records seen before it. Values 0, 1, 3 fail at 3,
        // where 2 was due, and in_order then stays false.
        in_order = in_order && r->record.value()["value"] == expected;
        ++expected;
      }
    }
    // The count is needed as well, since records lost at the very end leave the order intact.
    if (!in_order || expected != static_cast<std::int64_t>(kMib) || total > cap) {
      state.SkipWithError("records lost or reordered, or the cap exceeded");
    }
    state.counters["records_kept"] = static_cast<double>(expected);
    state.counters["total_MiB"] = static_cast<double>(total) / kMiB;
    state.counters["cap_MiB"] = static_cast<double>(cap) / kMiB;
    state.counters["dropped_MiB"] = static_cast<double>(out.dropped_bytes) / kMiB;
    state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024.0;
  }
}
BENCHMARK(BM_Capture300MiBThroughTheCap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
