#include "mcp/protocol/line_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "core/async/event.h"
#include "core/async/runtime.h"
#include "core/platform/fd.h"

namespace zephrin::mcp {
namespace {

using core::async::awaitable;

/// Reads every item from a reader fed with `input` (written from another thread, in `chunk`-sized
/// pieces so lines straddle reads).
std::vector<InputLine> read_all(const std::string& input, std::size_t max_line, std::size_t chunk) {
  auto pipe = core::platform::make_pipe();
  EXPECT_TRUE(pipe);
  std::thread writer([fd = pipe->write.release(), &input, chunk] {
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      auto n = std::min(chunk, input.size() - at);
      if (::write(fd, input.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
  });
  core::async::Runtime runtime(2);
  auto items = runtime.block_on([&]() -> awaitable<std::vector<InputLine>> {
    LineReader reader(co_await core::async::asio::this_coro::executor, pipe->read.release(), max_line);
    std::vector<InputLine> out;
    for (;;) {
      auto next = co_await reader.next();
      EXPECT_TRUE(next);
      if (!next || next->kind == InputLine::Kind::End) break;
      out.push_back(std::move(*next));
    }
    co_return out;
  }());
  writer.join();
  return items;
}

TEST(LineReader, SplitsLinesAcrossReadsAndSkipsOverlongOnes) {
  std::string long_line(100, 'x');
  std::string input = "one\r\n\ntwo\n" + long_line + "\n" + std::string(10, 'y') + "\nlast-without-newline";
  for (std::size_t chunk : {1u, 3u, 7u, 4096u}) {
    SCOPED_TRACE(chunk);
    auto items = read_all(input, /*max_line=*/10, chunk);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].text, "one");  // CR before the newline dropped
    EXPECT_EQ(items[1].text, "");
    EXPECT_EQ(items[2].text, "two");
    EXPECT_EQ(items[3].kind, InputLine::Kind::TooLong);
    EXPECT_EQ(items[3].length, 100u);
    EXPECT_EQ(items[4].kind, InputLine::Kind::Line);  // exactly at the cap is still a line
    EXPECT_EQ(items[4].text, std::string(10, 'y'));
    EXPECT_EQ(items[5].kind, InputLine::Kind::TooLong) << "an over-long last line without newline";
  }
}

TEST(LineReader, EndsCleanlyOnEmptyInputAndKeepsAShortLastLine) {
  EXPECT_TRUE(read_all("", 10, 1).empty());
  auto items = read_all("tail", 10, 2);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "tail");
}

TEST(LineWriter, LinesFromManyTasksNeverInterleave) {
  auto pipe = core::platform::make_pipe();
  ASSERT_TRUE(pipe);
  constexpr int kTasks = 16, kLines = 200;
  std::string received;
  std::thread reader([fd = pipe->read.get(), &received] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  {
    core::async::Runtime runtime(4);
    auto writer = std::make_shared<LineWriter>(runtime.executor(), pipe->write.release());
    runtime.block_on([&]() -> awaitable<void> {
      auto ex = co_await core::async::asio::this_coro::executor;
      std::vector<core::async::OneShot<bool>> done(kTasks);
      for (int t = 0; t < kTasks; ++t) {
        core::async::asio::co_spawn(
            ex,
            [&, t]() -> awaitable<void> {
              for (int i = 0; i < kLines; ++i) {
                std::string line =
                    "task" + std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(t * 50, 'z');
                if (i % 2) writer->post(std::move(line));
                else EXPECT_TRUE(co_await writer->write(std::move(line)));
              }
              done[t].send(true);
            },
            core::async::asio::detached);
      }
      for (auto& d : done) co_await d.receive();
      co_await writer->write("end");
    }());
  }  // the runtime and the writer close our end of the pipe
  reader.join();
  std::set<std::string> lines;
  std::size_t start = 0;
  for (auto nl = received.find('\n'); nl != std::string::npos; nl = received.find('\n', start)) {
    lines.insert(received.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(start, received.size());
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kTasks * kLines + 1));
  for (int t = 0; t < kTasks; ++t)
    EXPECT_TRUE(lines.contains("task" + std::to_string(t) + ":7:" + std::string(t * 50, 'z')));
}

TEST(LineWriter, FailsOnceTheReaderHasGone) {
  auto pipe = core::platform::make_pipe();
  ASSERT_TRUE(pipe);
  pipe->read.reset();
  ::signal(SIGPIPE, SIG_IGN);
  core::async::Runtime runtime(2);
  auto writer = std::make_shared<LineWriter>(runtime.executor(), pipe->write.release());
  auto first = runtime.block_on(writer->write("nobody reads this"));
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().text().find("os error"), std::string::npos) << first.error().text();
  EXPECT_TRUE(writer->broken());
  EXPECT_FALSE(runtime.block_on(writer->write("nor this")));
}

}  // namespace
}  // namespace zephrin::mcp
