#include "cli/console_queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace zephrin::cli {
namespace {

/// A pipe whose write end is a C stream for the queue.
struct StreamPipe {
  StreamPipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd = fds[0];
    stream = ::fdopen(fds[1], "w");
  }
  ~StreamPipe() {
    if (read_fd >= 0) ::close(read_fd);
  }
  std::string read_all() {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  int read_fd = -1;
  std::FILE* stream = nullptr;  // left open: the queue's thread may still hold it
};

// Nobody reads the console: the queue takes everything at once, says when it has no room, and
// writes it all, in order, once the reader comes back.
TEST(ConsoleQueue, TakesTextWithoutWaitingAndWritesItInOrderLater) {
  StreamPipe pipe;
  std::string expected;
  {
    ConsoleQueue queue(pipe.stream, [] { ADD_FAILURE() << "the reader is there"; });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; queue.has_room(); ++i) {
      std::string piece = std::to_string(i) + std::string(4000, 'x') + "\n";
      expected += piece;
      queue.push(std::move(piece));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "a push waited on the console";
    EXPECT_GE(expected.size(), kConsoleQueueBound);
    queue.push("last\n");
    expected += "last\n";
    std::future<std::string> read = std::async(std::launch::async, [&] { return pipe.read_all(); });
    queue.wait_written();
    EXPECT_TRUE(queue.has_room());
    std::fclose(pipe.stream);  // everything is written; the reader sees the end
    EXPECT_EQ(read.get(), expected);
  }
}

// The reader has gone: the queue says so once, drops what it holds and takes more without end.
TEST(ConsoleQueue, AGoneReaderIsReportedOnceAndItsTextDropped) {
  ::signal(SIGPIPE, SIG_IGN);
  StreamPipe pipe;
  ::close(pipe.read_fd);
  pipe.read_fd = -1;
  std::promise<void> closed;
  int calls = 0;
  ConsoleQueue queue(pipe.stream, [&] {
    if (++calls == 1) closed.set_value();
  });
  queue.push("first\n");
  ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  for (int i = 0; i < 1000; ++i) queue.push(std::string(4000, 'x'));
  EXPECT_TRUE(queue.has_room());
  queue.wait_written();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zephrin::cli
