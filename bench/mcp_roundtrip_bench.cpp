// What the MCP protocol layer adds to a tool call: 10,000 sequential tools/call round trips of a
// no-op tool over a pipe pair, against a plain line echo over the same kind of pipes. Prints both
// times, their ratio and the time added per call (target: under 0.1 ms).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/async/runtime.h"
#include "core/platform/fd.h"
#include "mcp/protocol/serve.h"
#include "mcp/protocol/tools.h"

namespace {

using namespace zephrin;
using core::async::awaitable;
using Clock = std::chrono::steady_clock;

// A client on the main thread sends one request line, waits for one line back and repeats, so a
// single call is in flight at a time. The same loop in run_calls runs against two peers: a thread
// that echoes each line, and an MCP server on its own runtime. Both get identical requests over a
// fresh pair of pipes, so the difference between the times is what the server adds. A peer stops
// when the client closes its write end, and its thread is joined before the pipes go out of scope.
constexpr int kCalls = 10'000;

/// Blocking line I/O on the client's side of the pipes.
class LinePipe {
 public:
  // The descriptors are borrowed, not closed here, so their owner must outlive this object. The
  // write end comes first.
  LinePipe(int out, int in) : out_(out), in_(in) {}
  bool send(const std::string& line) {
    std::string bytes = line + "\n";
    std::size_t at = 0;
    // A write to a pipe may take just part of the bytes, so the loop goes on from where the last
    // one stopped.
    while (at < bytes.size()) {
      ssize_t n = ::write(out_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool receive(std::string& line) {
    for (;;) {
      // Consumed lines are skipped by index instead of erased. With "ab\ncd\n" buffered, the first
      // call returns "ab" and sets start_ to 3; the second returns "cd", reaches the end at 6 and
      // empties the buffer.
      auto nl = buffer_.find('\n', start_);
      if (nl != std::string::npos) {
        line.assign(buffer_, start_, nl - start_);
        start_ = nl + 1;
        if (start_ == buffer_.size()) buffer_.clear(), start_ = 0;
        return true;
      }
      char chunk[65536];
      ssize_t n = ::read(in_, chunk, sizeof chunk);
      // End of input also returns false; a last line without its newline is not handed out.
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int out_, in_;
  std::string buffer_;
  std::size_t start_ = 0;
};

std::string call_line(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"noop","arguments":{}}})";
}

// The time covers building each request as well as the trip. Any line counts as the answer, which
// lets the echo, returning the request itself, pass through the same loop.
double run_calls(LinePipe& pipe) {
  std::string answer;
  auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    if (!pipe.send(call_line(i)) || !pipe.receive(answer)) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double echo_baseline() {
  auto to_server = core::platform::make_pipe();
  auto to_client = core::platform::make_pipe();
  // The thread copies the raw descriptors while this function keeps ownership, so it has to join
  // before returning.
  std::thread echo([in = to_server->read.get(), out = to_client->write.get()] {
    LinePipe pipe(out, in);
    std::string line;
    while (pipe.receive(line))
      if (!pipe.send(line)) break;
  });
  LinePipe client(to_server->write.get(), to_client->read.get());
  double ms = run_calls(client);
  // This gives the echo thread its end of input; without it the join would wait forever.
  to_server->write.reset();
  echo.join();
  return ms;
}

/// A server with one tool that answers at once.
mcp::Service noop_service() {
  mcp::Service service([] {
    mcp::ServerInfo info;
    info.protocol_version = "2026-07-28";
    info.capabilities.tools = mcp::ToolsCapability{.list_changed = true};
    info.server_info = mcp::Implementation{"bench", "1"};
    return info;
  });
  auto tools = mcp::register_tools(
      service,
      [](mcp::ListToolsParams, mcp::RequestContext) -> awaitable<mcp::ListToolsResult> {
        co_return mcp::ListToolsResult{};
      },
      [](mcp::CallToolParams, mcp::RequestContext) -> awaitable<mcp::CallToolOutcome> {
        mcp::CallToolResult r;
        r.content.push_back(mcp::TextContent{"{}"});
        r.structured_content = mcp::Json::object();
        co_return r;
      });
  if (!tools) std::abort();
  return service;
}

double mcp_round_trips() {
  auto to_server = core::platform::make_pipe();
  auto to_client = core::platform::make_pipe();
  core::async::Runtime runtime;  // the program's own default: a thread per processor, up to 8
  // release() hands these two ends over to the transport, while this function still owns the
  // client's ends.
  auto transport = mcp::Transport::from_fds(runtime.executor(), to_server->read.release(), to_client->write.release());
  std::thread service([&] {
    runtime.block_on([&]() -> awaitable<void> {
      auto running = co_await mcp::serve(noop_service(), std::move(transport));
      // Waiting here keeps block_on from returning as soon as the server has started.
      if (running) (void)co_await running->wait();
    }());
  });
  LinePipe client(to_server->write.get(), to_client->read.get());
  std::string answer;
  // The handshake stays outside the timed part: the initialize answer is read before the
  // initialized notification goes out, and before run_calls reads its first line.
  client.send(
      R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
  client.receive(answer);
  client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  double ms = run_calls(client);
  to_server->write.reset();
  service.join();
  return ms;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // One warm-up pass of each, then the measured ones.
  echo_baseline();
  mcp_round_trips();
  double echo_ms = echo_baseline();
  double mcp_ms = mcp_round_trips();
  // For example, 600 ms against an echo of 100 ms is 500 ms more, or 50 us for each of the 10,000
  // calls.
  double added_us = (mcp_ms - echo_ms) * 1000.0 / kCalls;
  std::printf("%d sequential round trips over a pipe pair\n", kCalls);
  std::printf("  line echo:        %8.1f ms  (%6.1f us per call)\n", echo_ms, echo_ms * 1000.0 / kCalls);
  std::printf("  MCP tools/call:   %8.1f ms  (%6.1f us per call)\n", mcp_ms, mcp_ms * 1000.0 / kCalls);
  std::printf("  ratio:            %8.2f\n", mcp_ms / echo_ms);
  std::printf("  added per call:   %8.1f us  (target: under 100 us) %s\n", added_us,
              added_us < 100.0 ? "OK" : "OVER TARGET");
  return 0;
}
