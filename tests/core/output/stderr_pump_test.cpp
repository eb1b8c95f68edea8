/*
 * Runs pump_stderr on a real pipe and checks what it hands to the event sink, the capture, the
 * first-output cell and the panic slot. The fixture keeps the write end, the pump owns the read
 * end and runs on the runtime's threads. A test writes bytes, resets `writer` so that the pump
 * meets the end of the stream, and waits for the future before it compares the whole result. Two
 * tests also use the slot or the cell directly, without a pipe.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/fd.h"
#include "tests/core/output/pump_harness.h"

namespace zephrin::core {
namespace {

using pump_test::Collector;
using pump_test::stderr_text;

// With this context a location in src/bin/s_abc.rs is shown as one in script.rs.
const DiagnosticContext kContext{"s_abc", "script.rs", 10};

class StderrPump : public ::testing::Test {
 protected:
  // Each call makes a new pipe and replaces `writer`, while `first_output` and `panic_slot` stay
  // the same for the whole test. The pump ends only once `writer` is closed, so waiting on the
  // future before that runs into the hang guard.
  std::future<void> start(SharedCapture capture, RunEventSink sink, std::string leading_notice = {}) {
    auto pipe = platform::make_pipe();
    EXPECT_TRUE(pipe.has_value());
    writer = std::move(pipe->write);
    return pump_test::start_pump(
        runtime, pump_stderr(std::move(pipe->read), first_output, panic_slot, std::move(capture), std::move(sink),
                             kContext, std::move(leading_notice)));
  }

  async::Runtime runtime{2};
  std::shared_ptr<FirstOutputCell> first_output = std::make_shared<FirstOutputCell>();
  std::shared_ptr<PanicSlot> panic_slot = std::make_shared<PanicSlot>();
  platform::Fd writer;
};

TEST_F(StderrPump, APartialLineIsHandedOnAfterSilenceAndTheRestWaitsForItsFeed) {
  Collector events;
  auto capture = new_output_capture(true);
  auto done = start(capture, events.sink());
  pump_test::write_all(writer, "abc");
  ASSERT_TRUE(events.wait_for(1));  // flushed while the pipe is still open
  EXPECT_EQ(events.events()[0], stderr_text("abc"));
  pump_test::write_all(writer, "a\nb");
  // The one write gives two events: "a\n" is a complete line, and "b" follows by itself after a
  // silence.
  ASSERT_TRUE(events.wait_for(3));
  EXPECT_EQ(events.events()[1], stderr_text("a\n"));
  EXPECT_EQ(events.events()[2], stderr_text("b"));
  // Whether the pump reads these two writes together or apart, E2 82 must not show up as an event
  // or as a replacement character. The last E2 never gets its end, so closing the pipe turns it
  // into U+FFFD.
  pump_test::write_all(writer, "\xE2\x82");  // an incomplete character waits for its end
  pump_test::write_all(writer, "\xAC!\nend\xE2");
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  EXPECT_EQ(events.events(), (std::vector<RunEvent>{stderr_text("abc"), stderr_text("a\n"), stderr_text("b"),
                                                    stderr_text("\xE2\x82\xAC!\n"), stderr_text("end\xEF\xBF\xBD")}));
  // The capture joins neighbouring stderr text: the five events above are one segment here.
  const auto out = take_captured_output(capture);
  EXPECT_EQ(out.segments, (CapturedSegments{CapturedSegment{
                              CapturedSegment::Text{OutputStream::Stderr, "abca\nb\xE2\x82\xAC!\nend\xEF\xBF\xBD"}}}));
  EXPECT_TRUE(first_output->get().has_value());
}

TEST_F(StderrPump, FlushesWhileAReadIsPendingLoseNoBytes) {
  Collector events;
  auto done = start(nullptr, events.sink());
  std::string want;
  for (int i = 0; i < 30; ++i) {
    const std::string piece = "piece " + std::to_string(i) + (i % 3 == 2 ? "\n" : "");
    pump_test::write_all(writer, piece);
    want += piece;
    // Waiting for event i + 1 before the next write makes each piece an event of its own. Two of
    // three pieces have no line feed, so they come out only through a flush on silence, and the
    // following write must still arrive whole.
    ASSERT_TRUE(events.wait_for(static_cast<std::size_t>(i) + 1)) << i;
  }
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  std::string got;
  for (const auto& e : events.events()) got += std::get<RunEvent::Stderr>(e.value).text;
  EXPECT_EQ(got, want);
}

TEST_F(StderrPump, KeepsTheFirstPanicAndRewritesLocations) {
  Collector events;
  auto done = start(nullptr, events.sink());
  pump_test::write_all(writer,
                       "thread 'main' panicked at src/bin/s_abc.rs:7:5:\nfirst\n"
                       "thread 'x' panicked at src/bin/s_abc.rs:9:1:\nsecond\n");
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  std::string got;
  for (const auto& e : events.events()) got += std::get<RunEvent::Stderr>(e.value).text;
  EXPECT_EQ(got, "thread 'main' panicked at script.rs:6:5:\nfirst\nthread 'x' panicked at script.rs:8:1:\nsecond\n");
  EXPECT_EQ(panic_slot->take(), (ScriptPanic{6, 5, "first"}));

  // Two flushes, each with a panic: the slot still keeps the first.
  PanicSlot slot;
  slot.store_first(ScriptPanic{1, 1, "a"});
  slot.store_first(ScriptPanic{2, 2, "b"});
  EXPECT_EQ(slot.take(), (ScriptPanic{1, 1, "a"}));
  // take() empties the slot, so a second call finds nothing.
  EXPECT_EQ(slot.take(), std::nullopt);
}

// The message of a panic comes after its header line, which a read can end with: the header waits
// for its message, long as it may be.
TEST_F(StderrPump, APanicsHeaderWaitsForItsLongMessage) {
  Collector events;
  auto done = start(nullptr, events.sink());
  const std::string message(40000, 'm');
  const std::string text = "thread 'main' panicked at src/bin/s_abc.rs:7:5:\n" + message + "\nnote: backtrace\n";
  pump_test::write_all(writer, text);
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  std::string got;
  for (const auto& e : events.events()) got += std::get<RunEvent::Stderr>(e.value).text;
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 40,000 bytes.
  EXPECT_TRUE(got == "thread 'main' panicked at script.rs:6:5:\n" + message + "\nnote: backtrace\n");
  // Only the stored message is cut, to kMaxPanicMessageBytes plus "..."; the text sent to the sink
  // keeps its full length.
  EXPECT_EQ(panic_slot->take(), (ScriptPanic{6, 5, std::string(kMaxPanicMessageBytes, 'm') + "..."}));
}

TEST_F(StderrPump, AnEndlessLineIsHandedOnInBoundedPieces) {
  // The sink updates these on a runtime thread and the test thread reads them, hence the atomics.
  // The lambda holds references to them, so the pump must have ended before they go out of scope.
  std::atomic<std::uint64_t> seen{0};
  std::atomic<std::size_t> largest{0};
  auto sink = std::make_shared<const std::function<void(RunEvent)>>([&](RunEvent e) {
    const auto n = std::get<RunEvent::Stderr>(e.value).text.size();
    seen += n;
    if (n > largest) largest = n;  // one pump thread calls at a time
  });
  auto done = start(nullptr, sink);
  constexpr std::uint64_t kTotal = 100ull << 20;
  // The data is far larger than a pipe holds, so the writes block until the pump drains them. The
  // thread also closes `writer`, and the test thread leaves that member alone until the join.
  std::thread writer_thread([this] {
    const std::string block(1 << 20, 'y');
    for (std::uint64_t sent = 0; sent < kTotal; sent += block.size()) pump_test::write_all(writer, block);
    writer.reset();
  });
  writer_thread.join();
  ASSERT_TRUE(pump_test::ended(done));
  EXPECT_EQ(seen.load(), kTotal);
  // The limit is 65,536 + 16,384 = 81,920 bytes for a single event, although the stream has no
  // line feed at all.
  EXPECT_LT(largest.load(), 0x10000u + 0x4000u);
}

TEST(FirstOutputCell, TheFirstSetterWins) {
  FirstOutputCell cell;
  EXPECT_EQ(cell.get(), std::nullopt);
  const auto a = std::chrono::steady_clock::now();
  cell.set(a);
  // The second time is later, so a cell that kept the last value would fail the check below.
  cell.set(a + std::chrono::seconds(5));
  EXPECT_EQ(cell.get(), a);
}

// The program's notice about how it was started goes when the stream starts with it, in one write
// or several; anywhere else, in part or with no notice asked for, the text stays whole.
TEST_F(StderrPump, ALeadingNoticeIsDroppedOnlyFromTheFront) {
  const std::string notice = "warning: `--logfile` is deprecated";
  struct Case {
    const char* name;
    std::string notice;
    std::vector<std::string> writes;
    std::string kept;
  };
  // The notice has no line feed of its own, and one that follows it is not expected to go with it
  // unless a case says so. The cut at 13 falls after "warning: `--l": if the stream ends there,
  // the held bytes must come out. "warning: other" shares nine bytes with the notice and then
  // differs, so it is kept whole.
  const Case cases[] = {
      {"notice and text in one write", notice, {notice + "after\n"}, "after\n"},
      {"notice alone, then text", notice, {notice, "later\n"}, "later\n"},
      {"notice in pieces", notice, {notice.substr(0, 13), notice.substr(13), "z\n"}, "z\n"},
      {"only the notice", notice, {notice}, ""},
      {"other text first", notice, {"a\n", notice}, "a\n" + notice},
      {"a different start", notice, {"warning: other\n"}, "warning: other\n"},
      {"the notice's start, then the end", notice, {notice.substr(0, 13)}, notice.substr(0, 13)},
      {"no notice asked for", "", {notice + "\n"}, notice + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collector events;
    auto capture = new_output_capture(true);
    auto done = start(capture, events.sink(), c.notice);
    for (const std::string& piece : c.writes) pump_test::write_all(writer, piece);
    writer.reset();
    ASSERT_TRUE(pump_test::ended(done));
    std::string shown;
    for (const auto& e : events.events()) shown += std::get<RunEvent::Stderr>(e.value).text;
    EXPECT_EQ(shown, c.kept);
    std::string captured;
    // Events and segments are joined before comparing, since the number of pieces depends on how
    // the writes fall into reads. A dropped notice must be missing from the capture as well as
    // from the sink.
    for (const auto& segment : take_captured_output(capture).segments)
      captured += std::get<CapturedSegment::Text>(segment.value).text;
    EXPECT_EQ(captured, c.kept);
  }
}

}  // namespace
}  // namespace zephrin::core
