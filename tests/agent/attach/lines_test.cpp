/*
 * Checks how received bytes become lines, first on LineBuffer alone and then through
 * read_line_limited on a real socket. In the socket tests the bytes are written first and read
 * afterwards on the same thread, and one buffer serves all reads of a test, so what one read
 * leaves over is where the next one starts.
 */
#include "agent/attach/lines.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/async/runtime.h"

namespace zephrin::agent {
namespace {

TEST(LineBuffer, JoinsPiecesKeepsWhatFollowsAndStripsOneCarriageReturn) {
  LineBuffer buffer;
  buffer.append("{\"a\":");
  EXPECT_FALSE(buffer.take_line(100));
  buffer.append("1}");
  EXPECT_FALSE(buffer.take_line(100));
  // Four lines are complete after this: the object joined from three pieces, "second", a lone
  // carriage return and an empty line. "third" has no line feed, so only take_rest hands it out.
  buffer.append("\r\nsecond\n\r\r\n\nthird");
  EXPECT_EQ(buffer.take_line(100), LineBuffer::Line("{\"a\":1}"));
  EXPECT_EQ(buffer.take_line(100), LineBuffer::Line("second"));
  EXPECT_EQ(buffer.take_line(100), LineBuffer::Line("\r"));  // only the last carriage return goes
  EXPECT_EQ(buffer.take_line(100), LineBuffer::Line(""));
  EXPECT_FALSE(buffer.take_line(100));
  EXPECT_EQ(buffer.take_rest(), std::optional<std::string>("third"));
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(buffer.take_rest());
}

TEST(LineBuffer, RefusesLinesAndUnfinishedRestsLongerThanTheCap) {
  struct Case {
    std::string bytes;
    bool refused;
  } cases[] = {
      {"12345678\n", false},  // exactly the cap
      {"123456789\n", true},
      {"12345678", false},  // unfinished, not yet too long
      {"123456789", true},
  };
  for (const Case& c : cases) {
    LineBuffer buffer;
    buffer.append(c.bytes);
    auto line = buffer.take_line(8);
    if (c.refused) {
      // The outer optional says whether there is a result yet, the inner value whether it is a
      // line or an error; a refusal is therefore a present result without a line.
      ASSERT_TRUE(line && !*line) << c.bytes;
      EXPECT_EQ(line->error(), "a line was longer than 8 bytes");
    } else {
      // Eight bytes with a line feed give a line; eight without one give nothing yet. Both are
      // within the cap.
      EXPECT_TRUE(!line || *line) << c.bytes;
    }
  }
}

TEST(LineBuffer, ReplacesInvalidUtf8) {
  LineBuffer buffer;
  buffer.append("\"a\xff\"\n");
  EXPECT_EQ(buffer.take_line(100), LineBuffer::Line("\"a\xef\xbf\xbd\""));
}

/// Reads lines from a socket pair whose other end the test writes and closes.
class LineReading : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    core::async::error_code ec;
    // From here socket_ owns the first descriptor, while the second stays a plain one that the
    // test closes itself.
    socket_.assign(fds[0], ec);
    ASSERT_FALSE(ec) << ec.message();
    peer_ = fds[1];
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
  }
  void send(std::string_view bytes) {
    // Nobody reads during this write, so the bytes must fit in the kernel's socket buffer; a
    // larger text would block here.
    ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_peer() {
    ::close(peer_);
    // Marks the descriptor as closed, so TearDown does not close it a second time.
    peer_ = -1;
  }
  LineBuffer::Line read(std::size_t cap = kMaxAnswerLine) {
    return runtime_.block_on(read_line_limited(socket_, buffer_, cap));
  }

  // Declared before socket_, which is built on its executor and must be destroyed first.
  core::async::Runtime runtime_{1};
  AttachSocket socket_{runtime_.executor()};
  LineBuffer buffer_;
  int peer_ = -1;
};

TEST_F(LineReading, TwoLinesInOneReadThenTheRestAtTheEnd) {
  send("one\ntwo\r\nthree");
  close_peer();
  EXPECT_EQ(read(), LineBuffer::Line("one"));
  EXPECT_EQ(read(), LineBuffer::Line("two"));
  EXPECT_EQ(read(), LineBuffer::Line("three"));  // closed without a line feed: the rest is the line
  EXPECT_EQ(read(), std::unexpected(std::string("Zephrin closed the connection")));
}

TEST_F(LineReading, ALineLongerThanManyReadsIsRefusedAtTheCap) {
  const std::string big(3 * kReadBlock, 'x');
  // The peer stays open and sends no line feed, so only the cap can end this read.
  send(big);
  EXPECT_EQ(read(2 * kReadBlock),
            std::unexpected("a line was longer than " + std::to_string(2 * kReadBlock) + " bytes"));
}

TEST_F(LineReading, AnswerLongerThanOneReadArrivesWhole) {
  std::string big(5 * kReadBlock + 17, 'y');
  send(big + "\n");
  EXPECT_EQ(read(), LineBuffer::Line(big));
}

}  // namespace
}  // namespace zephrin::agent
