// Reading one 100 MiB answer line of the desktop window, in the client's 8 KiB reads, against a
// plain read of the same bytes from the same kind of socket: the ratio stays near 1 only when each
// byte is searched for the line feed once, not again from the start after every read.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "agent/attach/lines.h"
#include "core/async/runtime.h"

namespace {

using namespace zephrin;

constexpr std::size_t kAnswerBytes = 100u << 20;

core::async::Runtime& runtime() {
  static core::async::Runtime rt(2);
  return rt;
}

/// A connected pair: the writer thread sends `bytes` into one end; the other end is returned.
struct Feed {
  int read_end = -1;
  std::thread writer;
};

Feed feed(const std::string& bytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  Feed f{fds[0], {}};
  f.writer = std::thread([fd = fds[1], &bytes] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  return f;
}

const std::string& answer() {
  static const std::string line = [] {
    std::string text = "{\"id\":2,\"ok\":true,\"result\":\"";
    text.append(kAnswerBytes, 'x');
    text += "\"}\n";
    return text;
  }();
  return line;
}

void BM_AnswerLine(benchmark::State& state) {
  for (auto _ : state) {
    Feed f = feed(answer());
    agent::AttachSocket socket(runtime().executor());
    core::async::error_code ec;
    socket.assign(f.read_end, ec);
    if (ec) std::abort();
    agent::LineBuffer buffer;
    auto line = runtime().block_on(agent::read_line_limited(socket, buffer));
    f.writer.join();
    if (!line || line->size() + 1 != answer().size()) state.SkipWithError("the line did not arrive whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}

void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) {
    Feed f = feed(answer());
    std::string all;
    char block[agent::kReadBlock];
    for (ssize_t n; (n = ::read(f.read_end, block, sizeof(block))) > 0;) all.append(block, static_cast<std::size_t>(n));
    ::close(f.read_end);
    f.writer.join();
    benchmark::DoNotOptimize(all.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}

BENCHMARK(BM_AnswerLine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
