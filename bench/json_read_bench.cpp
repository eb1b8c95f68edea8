// The cost per byte of reading JSON with many keys in one object, measured in one run from 10k to 1M
// keys: a dump record as the stdout pump reads it and the console parses it to show it, and a
// tools/call message as the MCP connection parses it. Flat is linear (target: the 1M-key cost per
// byte at most 2× the 10k-key one); a parser that scans an object's keys for each new key grows a
// hundredfold over that range. Freed memory stays with the allocator, so that both sizes read into
// pages already touched: by default glibc maps each block over its threshold afresh and hands it
// back on free, and only the 1M-key reads would pay the kernel's page faults on every round.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "core/jsonrpc/message.h"
#include "core/output/dump_record.h"

namespace {

using namespace zephrin::core;

std::string keys(std::int64_t n) {
  std::string text;
  text.reserve(static_cast<std::size_t>(n) * 16);
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text;
}

/// A dump of a map of `n` entries, as the dump helper crate writes it.
std::string dump_record(std::int64_t n) {
  return R"({"kind":"dump","type":"BTreeMap<String, i32>","value":{)" + keys(n) + R"(},"truncated":false})";
}

/// A tools/call whose arguments hold `n` keys.
std::string tool_call(std::int64_t n) {
  return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"run_script","arguments":{"code":"1",)" +
         keys(n) + "}}}";
}

void read_record(const std::string& payload) {
  DumpRecordReader reader;
  auto record = reader.read(payload);
  if (!record) std::abort();
  auto value = record->value();
  benchmark::DoNotOptimize(value);
}

void read_message(const std::string& text) {
  auto parsed = jsonrpc::parse(text);
  if (!std::holds_alternative<jsonrpc::Message>(parsed)) std::abort();
  benchmark::DoNotOptimize(parsed);
}

template <class Read>
void per_byte(benchmark::State& state, const std::string& text, Read read) {
  for (auto _ : state) read(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["ns_per_byte"] =
      benchmark::Counter(static_cast<double>(state.iterations() * text.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_DumpRecordPerByte(benchmark::State& state) { per_byte(state, dump_record(state.range(0)), read_record); }
BENCHMARK(BM_DumpRecordPerByte)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_McpMessagePerByte(benchmark::State& state) { per_byte(state, tool_call(state.range(0)), read_message); }
BENCHMARK(BM_McpMessagePerByte)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

/// CPU seconds per byte of the fastest of `rounds` reads: the process's CPU time, so that other work
/// on the machine does not enter the figure (the benchmark is one thread).
template <class Read>
double best_seconds_per_byte(const std::string& text, Read read, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const std::clock_t start = std::clock();
    read(text);
    best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best / static_cast<double>(text.size());
}

// The ratio itself, both sizes measured side by side.
template <class Read>
void ratio_1m_to_10k(benchmark::State& state, std::string (*make)(std::int64_t), Read read) {
  const std::string small = make(10'000);
  const std::string large = make(1'000'000);
  for (auto _ : state) {
    const double small_cost = best_seconds_per_byte(small, read, 50);
    const double large_cost = best_seconds_per_byte(large, read, 3);
    state.counters["ns_per_byte_10k"] = small_cost * 1e9;
    state.counters["ns_per_byte_1M"] = large_cost * 1e9;
    state.counters["ratio_1M_to_10k"] = large_cost / small_cost;
  }
}

void BM_DumpRecordCostRatio(benchmark::State& state) { ratio_1m_to_10k(state, dump_record, read_record); }
BENCHMARK(BM_DumpRecordCostRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_McpMessageCostRatio(benchmark::State& state) { ratio_1m_to_10k(state, tool_call, read_message); }
BENCHMARK(BM_McpMessageCostRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_MMAP_THRESHOLD, std::numeric_limits<int>::max());
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
