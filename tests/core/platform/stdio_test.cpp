// Taking standard input and output over for a protocol channel, and the terminal test.
#include "core/platform/stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/platform/fd.h"
#include "core/platform/file.h"

namespace zephrin::core::platform {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Runs `body` in a forked child whose stdin and stdout are pipes; gives what the child wrote to its
// stdout and its exit code. `input` is what the child's stdin holds.
std::pair<std::string, int> in_child(const std::string& input, int (*body)()) {
  auto in = make_pipe();
  auto out = make_pipe();
  EXPECT_TRUE(in && out);
  EXPECT_TRUE(write_all(in->write.get(), input));
  in->write.reset();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in->read.get(), STDIN_FILENO);
    ::dup2(out->write.get(), STDOUT_FILENO);
    ::_exit(body());
  }
  out->write.reset();
  std::string written = read_all(out->read.get());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {written, WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status)};
}

TEST(TakeOverStdio, OnlyTheChannelReachesTheRealStreams) {
  auto [written, code] = in_child("request\n", [] {
    auto channel = take_over_stdio();
    if (!channel) return 2;
    // Stray prints and reads now meet the null device.
    std::printf("stray print\n");
    std::fflush(stdout);
    char c;
    if (::read(STDIN_FILENO, &c, 1) != 0) return 3;
    if (!(::fcntl(channel->input.get(), F_GETFD) & FD_CLOEXEC)) return 4;
    if (!(::fcntl(channel->output.get(), F_GETFD) & FD_CLOEXEC)) return 4;
    char line[8] = {};
    if (::read(channel->input.get(), line, 7) != 7) return 5;
    if (!write_all(channel->output.get(), std::string("answer to ") + line)) return 6;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(written, "answer to request");
}

TEST(IsTerminal, TellsAPseudoTerminalFromAPipeAndAFile) {
  auto [written, code] = in_child("", [] {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 2;
    std::string answers;
    answers += is_terminal(StdStream::Input) ? 'T' : 'p';  // a pipe
    ::dup2(slave, STDERR_FILENO);
    answers += is_terminal(StdStream::Error) ? 'T' : 'f';
    const int file = ::open("/proc/self/status", O_RDONLY);
    ::dup2(file, STDERR_FILENO);
    answers += is_terminal(StdStream::Error) ? 'T' : 'f';
    return write_all(STDOUT_FILENO, answers) ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(written, "pTf");
}

}  // namespace
}  // namespace zephrin::core::platform
