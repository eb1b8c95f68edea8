// zephrin_mcp's own costs, as ratios measured in one run:
//  (a) a tools/call of run_script through the real program over stdio against the engine's own run of
//      the same script in this process, side by side, median of each (target: under 5 ms added);
//  (b) the program's resident memory once initialize is answered and it sits idle (target: under
//      20 MiB).
// Uses the tests' cargo home (Debian's crates, offline) and a home folder of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/runtime.h"
#include "core/engine/engine.h"
#include "core/platform/process.h"

namespace {

using namespace zephrin;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The server runs as a child process and is driven with JSON-RPC lines over its pipes, while an
// engine in this process runs the same script on the same home folder. Idle memory is read after
// the handshake and before the first tool call. Warm-up runs then take compiling out of the
// figures, and the timed rounds alternate between the two sides. Failed runs end the program
// through die, so the medians hold successful runs only.
constexpr int kRounds = 15;
constexpr const char* kScript = "let n: u64 = (1..=1000).sum();\nprintln!(\"sum {}\", n);\n";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "mcp_tool_call_bench: %s\n", what.c_str());
  std::exit(1);
}

// Sorts its own copy, so the caller's order stays. With 15 values it returns index 7, the eighth
// smallest; an even count would give the upper of the middle two, and the list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// Line I/O with the server over its pipes.
class Server {
 public:
  Server(const fs::path& home) {
    core::platform::Command command;
    command.program = fs::path(ZEPHRIN_BINARY_DIR) / "mcp" / "zephrin_mcp";
    command.set_env("ZEPHRIN_HOME", home.string());
    command.stdin_mode = command.stdout_mode = core::platform::Stdio::Pipe;
    // The server's error output goes straight to the bench's own, so it cannot mix with the JSON
    // lines.
    command.stderr_mode = core::platform::Stdio::Inherit;
    auto child = core::platform::spawn(command);
    if (!child) die("cannot start zephrin_mcp: " + child.error().text());
    child_ = std::move(*child);
  }

  Json call(const Json& request) {
    send(request);
    for (;;) {
      Json answer = Json::parse(receive());
      // Messages without an id are notifications and are skipped. The id is not compared with the
      // request's, so a caller must have just one request open at a time.
      if (answer.contains("id")) return answer;
    }
  }
  void send(const Json& message) {
    // dump() without an indent escapes line breaks inside strings, so the added newline is the
    // message's only one and marks its end.
    std::string line = message.dump() + "\n";
    for (std::size_t at = 0; at < line.size();) {
      ssize_t n = ::write(child_.stdin_pipe.get(), line.data() + at, line.size() - at);
      if (n <= 0) die("the server stopped reading");
      at += static_cast<std::size_t>(n);
    }
  }
  std::string receive() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        // Bytes after the newline stay buffered, since one read may bring the start of the next
        // message too.
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(child_.stdout_pipe.get(), chunk, sizeof chunk);
      if (n <= 0) die("the server closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  /// Resident memory in KiB, from /proc.
  long rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    // -1 means the status file could not be read or had no such line.
    return -1;
  }
  void finish() {
    // The pipe is closed before the wait, so that a server reading its input sees the end of it
    // and can exit.
    child_.stdin_pipe.reset();
    (void)child_.wait();
  }

 private:
  core::platform::Child child_;
  std::string buffer_;
};

// The double braces around "code" matter: a single pair would make a JSON array of two strings
// instead of an object.
Json run_call(int id) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "tools/call"},
          {"params", {{"name", "run_script"}, {"arguments", {{"code", kScript}}}}}};
}

}  // namespace

int main() {
  ::setenv("CARGO_HOME", ZEPHRIN_TEST_CARGO_HOME, 1);
  // HOME and PATH must both be set, as a null pointer cannot become a string. This comes before
  // the server is spawned and the engine is made.
  const std::string path = std::string(std::getenv("HOME")) + "/.cargo/bin:" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  const fs::path home = fs::temp_directory_path() / ("zephrin-mcp-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  // Builds land in the linked folder and outlast this run: remove_all at the end deletes the link,
  // not what it points to.
  fs::create_directory_symlink(fs::path(ZEPHRIN_BINARY_DIR) / "test-target", home / "target");

  Server server(home);
  server.call({{"jsonrpc", "2.0"},
               {"id", 0},
               {"method", "initialize"},
               {"params",
                {{"protocolVersion", "2025-06-18"},
                 {"capabilities", Json::object()},
                 {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}});
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // Gives start-up work time to settle before the idle figure is taken.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long idle_kib = server.rss_kib();

  core::async::Runtime runtime;
  core::Engine engine(home, core::Settings{});
  auto engine_run = [&] {
    core::RunRequest request;
    request.name = "bench-engine";
    request.file_name = "script.rs";
    request.code = kScript;
    request.capture = true;
    request.timeout = std::chrono::seconds(60);
    // The clock starts once the request is filled in, so only the engine's run is timed.
    const auto start = Clock::now();
    core::RunReport report = runtime.block_on(engine.run(request, {}, nullptr));
    if (!std::holds_alternative<core::RunStatus::Success>(report.status.value)) die("the engine's run failed");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  // Starts at 1 because initialize used 0.
  int id = 1;
  auto mcp_run = [&] {
    const auto start = Clock::now();
    Json answer = server.call(run_call(id++));
    // Checked on every call, since a run that failed early could look fast and pull the median
    // down.
    if (answer["result"]["structuredContent"]["status"] != "success") die("the tool call failed: " + answer.dump());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  // Every one of the server's eight run names compiles its bin once; then both sides only rerun.
  for (int i = 0; i < 8; ++i) mcp_run();
  // The engine's run has a name of its own, so it gets its own first run before timing starts.
  engine_run();
  std::vector<double> engine_ms, mcp_ms;
  // Taking turns spreads any drift in the machine's speed over both sides.
  for (int i = 0; i < kRounds; ++i) {
    engine_ms.push_back(engine_run());
    mcp_ms.push_back(mcp_run());
  }
  // The server is stopped before its home folder is deleted.
  server.finish();
  std::error_code ec;
  fs::remove_all(home, ec);

  const double engine_median = median(engine_ms);
  const double mcp_median = median(mcp_ms);
  std::printf("run_script through zephrin_mcp: median %.2f ms; the engine's own run: median %.2f ms\n", mcp_median,
              engine_median);
  // Medians of 52 ms and 50 ms would print 2.00 ms added and a ratio of 1.040.
  std::printf("added by tools/call: %.2f ms (target under 5 ms), ratio %.3f\n", mcp_median - engine_median,
              mcp_median / engine_median);
  // 15360 KiB, for example, prints as 15.0 MiB and 0.75 of the target.
  std::printf("idle resident memory after initialize: %.1f MiB (target under 20 MiB), %.2f of the target\n",
              idle_kib / 1024.0, idle_kib / (20.0 * 1024.0));
  return 0;
}
