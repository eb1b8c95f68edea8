/*
 * Feeds raw bytes through a pipe to FrameReader and checks which frames, end or error come out.
 * read_all drains a stream into a list of Outcome values, which the table of header variants
 * compares as a whole. A writer thread fills and closes the pipe where the whole stream is read;
 * the close is what lets the reader see an end. Other tests check that buffered frames need no
 * further input, that an announced length alone claims little memory, and that encode_lsp_frame
 * writes the expected header.
 */
#include "lsp/framing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/lsp/lsp_test_support.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using test::BytePipe;

/// What one call gave: a body, the end of the stream, or an error text.
struct Outcome {
  enum Kind { Body, End, Error } kind;
  std::string text;
  // Compares kind and text, so an error case passes only with its exact wording.
  bool operator==(const Outcome&) const = default;
};
Outcome body(std::string text) { return {Outcome::Body, std::move(text)}; }
Outcome end() { return {Outcome::End, {}}; }
Outcome error(std::string text) { return {Outcome::Error, std::move(text)}; }

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The kind prints as
// its number, 0 for a body, 1 for the end and 2 for an error, and PrintToString escapes bytes that
// do not print, such as the 0xFF body below.
void PrintTo(const Outcome& o, std::ostream* os) { *os << o.kind << ":" << testing::PrintToString(o.text); }

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
/// Every frame the stream gives until an end or an error.
std::vector<Outcome> read_all(core::platform::Fd fd) {
  // The descriptor is a parameter, not a capture, so it is moved into the coroutine's frame and
  // lives as long as the coroutine does. release() then hands it on to the FdStream.
  return test::run_async([](core::platform::Fd stream) -> core::async::awaitable<std::vector<Outcome>> {
    FrameReader reader(core::platform::FdStream(co_await asio::this_coro::executor, stream.release()));
    std::vector<Outcome> outcomes;
    for (;;) {
      // The result has two layers: an outer failure is an error, an empty inner optional is a
      // clean end between frames, and a body takes two dereferences. An error stops the loop as
      // the end does, so at most one can stand in the list, in last place.
      auto frame = co_await reader.next();
      if (!frame) {
        outcomes.push_back(error(frame.error().text));
        co_return outcomes;
      }
      if (!*frame) {
        outcomes.push_back(end());
        co_return outcomes;
      }
      outcomes.push_back(body(**frame));
    }
  }(std::move(fd)));
}
#pragma GCC diagnostic pop

TEST(ReadLspFrame, ReadsEachByteTableAsTheProtocolSays) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<Outcome> expected;
  };
  // The padding alone has the full permitted length, so the name in front of it pushes the line
  // over the bound.
  const std::string huge_header = "X-Pad: " + std::string(kMaxHeaderLine, 'a') + "\r\n";
  std::string many_lines;
  // The <= makes one line more than permitted. Lines without a colon are otherwise skipped, so
  // only their number can cause the error.
  for (std::size_t i = 0; i <= kMaxHeaderLines; ++i) many_lines += "no colon here\n";
  // The bad-length texts quote the value untrimmed: the message has one blank of its own, and
  // blanks after the colon add to it, so " -1" shows two and an empty value leaves one.
  // 18446744073709551616 is 2^64 and fails as a number, while one less still parses and fails on
  // the bound. The bound is 256 MiB, and 268435457 is one byte past it.
  const Case cases[] = {
      {"crlf", "Content-Length: 2\r\n\r\nhi", {body("hi"), end()}},
      {"lf only", "Content-Length: 2\n\nhi", {body("hi"), end()}},
      {"lower case, no blank", "content-length:2\r\n\r\nhi", {body("hi"), end()}},
      {"upper case, blank before colon", "CONTENT-LENGTH :2\r\n\r\nhi", {body("hi"), end()}},
      {"blanks and tabs around the number", "Content-Length: \t 2 \t\r\n\r\nhi", {body("hi"), end()}},
      {"several carriage returns", "Content-Length: 2\r\r\r\n\r\r\nhi", {body("hi"), end()}},
      {"content type before and after, a line without colon",
       "Content-Type: x\r\nno colon\r\nContent-Length: 2\r\nContent-Type: y\r\n\r\nhi",
       {body("hi"), end()}},
      {"the later length counts", "Content-Length: 9\r\nContent-Length: 2\r\n\r\nhi", {body("hi"), end()}},
      {"plus sign and leading zeros",
       "Content-Length: +3\r\n\r\nabcContent-Length: 003\r\n\r\nxyz",
       {body("abc"), body("xyz"), end()}},
      {"empty body", "Content-Length: 0\r\n\r\n", {body(""), end()}},
      {"two frames back to back",
       "Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\nb",
       {body("a"), body("b"), end()}},
      {"nothing at all", "", {end()}},
      {"minus one", "Content-Length: -1\r\n\r\n", {error("bad Content-Length  -1")}},
      {"blank inside", "Content-Length: 1 2\r\n\r\n", {error("bad Content-Length  1 2")}},
      {"hexadecimal", "Content-Length: 0x10\r\n\r\n", {error("bad Content-Length  0x10")}},
      {"empty value", "Content-Length:\r\n\r\n", {error("bad Content-Length ")}},
      {"sign alone", "Content-Length: +\r\n\r\n", {error("bad Content-Length  +")}},
      {"raw text kept before trimming", "Content-Length:  abc\r\n\r\n", {error("bad Content-Length   abc")}},
      {"above 64 bits",
       "Content-Length: 18446744073709551616\r\n\r\n",
       {error("bad Content-Length  18446744073709551616")}},
      {"missing length", "Content-Type: x\r\n\r\nhi", {error("frame without Content-Length")}},
      {"too large",
       "Content-Length: 268435457\r\n\r\n",
       {error("frame of 268435457 bytes announced, past the bound of 268435456 bytes")}},
      {"largest 64-bit length",
       "Content-Length: 18446744073709551615\r\n\r\n",
       {error("frame of 18446744073709551615 bytes announced, past the bound of 268435456 bytes")}},
      {"ends after the header line", "Content-Length: 5\r\n", {error("stream ended inside a frame header")}},
      {"ends inside a header line", "Content-Len", {error("stream ended inside a frame header")}},
      {"body cut short", "Content-Length: 5\r\n\r\nabc", {error("early eof")}},
      {"a frame, then a cut one",
       "Content-Length: 1\r\n\r\naContent-Length: 5\r\n\r\nab",
       {body("a"), error("early eof")}},
      {"header not UTF-8", "Content-\xFF: 1\r\n\r\nx", {error("stream did not contain valid UTF-8")}},
      {"body not UTF-8 is passed on", "Content-Length: 1\r\n\r\n\xFF", {body("\xFF"), end()}},
      {"header line too long",
       huge_header + "Content-Length: 1\r\n\r\nx",
       {error("header line longer than 8192 bytes")}},
      {"endless header lines", many_lines, {error("more than 64 header lines")}},
  };
  for (const auto& c : cases) {
    BytePipe pipe;
    // Writing on a thread of its own lets the reader drain the pipe meanwhile, so put cannot block
    // the test when the bytes exceed what the pipe holds. Without close_write, read_all would wait
    // for more input after the last frame.
    std::thread writer([&] {
      pipe.put(c.bytes);
      pipe.close_write();
    });
    auto outcomes = read_all(std::move(pipe.read));
    // The thread refers to pipe and c, so it must finish before this round of the loop ends.
    writer.join();
    EXPECT_EQ(outcomes, c.expected) << c.name;
  }
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
TEST(ReadLspFrame, SecondFrameOfOneWriteComesWithoutMoreInput) {
  BytePipe pipe;
  pipe.put("Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\nb");  // the write end stays open
  auto bodies = test::run_async([](core::platform::Fd fd) -> core::async::awaitable<std::vector<std::string>> {
    FrameReader reader(core::platform::FdStream(co_await asio::this_coro::executor, fd.release()));
    std::vector<std::string> got;
    // Exactly two reads, because a third would wait on the open pipe. The first may already take
    // in both frames, so the reader has to keep the surplus bytes and serve the second frame from
    // them.
    for (int i = 0; i < 2; ++i) got.push_back(**co_await reader.next());
    co_return got;
  }(std::move(pipe.read)));
  EXPECT_EQ(bodies, (std::vector<std::string>{"a", "b"}));
}
#pragma GCC diagnostic pop

/// The process's peak resident memory in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST(ReadLspFrame, AnnouncedLengthClaimsNoMemoryBeforeTheBytesCome) {
  // The peak never falls, so memory filled during the read would still show afterwards even if it
  // had been freed by then.
  const long before = peak_rss_kib();
  BytePipe pipe;
  std::thread writer([&] {
    // The length is exactly the bound, so the header is accepted and the reader goes on to the
    // body. Only 1000 bytes follow, which ends in an early eof.
    pipe.put("Content-Length: 268435456\r\n\r\n" + std::string(1000, 'x'));
    pipe.close_write();
  });
  auto outcomes = read_all(std::move(pipe.read));
  writer.join();
  EXPECT_EQ(outcomes, std::vector<Outcome>{error("early eof")});
  EXPECT_LT(peak_rss_kib() - before, 32 * 1024) << "a 256 MiB announcement must not allocate up front";
}

TEST(ReadLspFrame, LargeBodyArrivesWhole) {
  // Far more than a pipe holds by default, so the body arrives over many reads and has to be put
  // together. The odd 17 bytes keep its size off a round block boundary.
  const std::string big(3 * 1024 * 1024 + 17, 'q');
  BytePipe pipe;
  std::thread writer([&] {
    pipe.put(encode_lsp_frame(big));
    pipe.close_write();
  });
  auto outcomes = read_all(std::move(pipe.read));
  writer.join();
  // Asserted before the element is read, since a failed read could leave a shorter list.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], body(big));
}

TEST(EncodeLspFrame, WritesOnlyTheLengthHeader) {
  EXPECT_EQ(encode_lsp_frame(""), "Content-Length: 0\r\n\r\n");
  const std::string body57(57, 'b');
  const auto frame = encode_lsp_frame(body57);
  EXPECT_EQ(frame.size(), 16u + 2u + 4u + 57u);  // the text, two digits, two line ends
  EXPECT_EQ(frame, "Content-Length: 57\r\n\r\n" + body57);
}

}  // namespace
}  // namespace zephrin::lsp
