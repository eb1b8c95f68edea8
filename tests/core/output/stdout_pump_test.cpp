#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/json/json.h"
#include "core/platform/fd.h"
#include "tests/core/output/pump_harness.h"

namespace zephrin::core {
namespace {

using pump_test::Collector;
using pump_test::stdout_record;
using pump_test::stdout_text;

std::string record_frame(const std::string& payload) {
  return "\x1EZXQ1 " + std::to_string(payload.size()) + "\n" + payload + "\n";
}

class StdoutPump : public ::testing::Test {
 protected:
  /// Starts the pump on a fresh pipe; the test writes to `writer` and resets it to end the stream.
  std::future<void> start(SharedCapture capture, RunEventSink sink,
                          std::optional<DiagnosticContext> context = std::nullopt) {
    auto pipe = platform::make_pipe();
    EXPECT_TRUE(pipe.has_value());
    writer = std::move(pipe->write);
    return pump_test::start_pump(runtime, pump_stdout(std::move(pipe->read), first_output, std::move(sink),
                                                      std::move(capture), std::move(context)));
  }

  async::Runtime runtime{2};
  std::shared_ptr<FirstOutputCell> first_output = std::make_shared<FirstOutputCell>();
  platform::Fd writer;
};

TEST_F(StdoutPump, HelloIsOneItemAndOneSegmentOfSixBytes) {
  Collector events;
  auto capture = new_output_capture(true);
  auto done = start(capture, events.sink());
  EXPECT_FALSE(first_output->get().has_value());
  pump_test::write_all(writer, "hello\n");
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  EXPECT_EQ(events.events(), std::vector<RunEvent>{stdout_text("hello\n")});
  const auto out = take_captured_output(capture);
  ASSERT_EQ(out.segments.size(), 1u);
  EXPECT_EQ(out.segments[0], (CapturedSegment{CapturedSegment::Text{OutputStream::Stdout, "hello\n"}}));
  EXPECT_TRUE(first_output->get().has_value());
}

TEST_F(StdoutPump, TextBeforeASplitFrameComesAtOnceAndTheRecordAfterTheRest) {
  Collector events;
  auto capture = new_output_capture(true);
  auto done = start(capture, events.sink());
  const std::string bad = "\x1EZXQ1 2\n[]\n";  // an array: console text
  const std::string whole = record_frame(R"({"kind":"dump","value":1})");
  pump_test::write_all(writer, std::string("a\0\xFF", 3) + bad + whole.substr(0, 9));
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.events()[0], stdout_text(std::string("a\0\xEF\xBF\xBD", 5) + bad));
  pump_test::write_all(writer, whole.substr(9) + "after\n");
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  const auto json = json::Json::parse(R"({"kind":"dump","value":1})");
  EXPECT_EQ(events.events(), (std::vector<RunEvent>{stdout_text(std::string("a\0\xEF\xBF\xBD", 5) + bad),
                                                    stdout_record(json), stdout_text("after\n")}));
  const auto out = take_captured_output(capture);
  ASSERT_EQ(out.segments.size(), 3u);
  EXPECT_EQ(out.segments[1], (CapturedSegment{CapturedSegment::Record{DumpRecord::from_json(json)}}));
}

TEST_F(StdoutPump, AStreamEndingInsideAnAnnouncedHugeFrameEndsWithItsBytesAsText) {
  Collector events;
  auto done = start(nullptr, events.sink());
  const std::string partial = "\x1EZXQ1 536870912\n{\"v\":\"" + std::string(100000, 'x');
  pump_test::write_all(writer, partial);
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  EXPECT_EQ(events.events(), std::vector<RunEvent>{stdout_text(partial)});
}

TEST_F(StdoutPump, TestRunsRewriteTheScriptsLocationsInText) {
  Collector events;
  auto done = start(nullptr, events.sink(), DiagnosticContext{"s_abc", "script.rs", 10});
  pump_test::write_all(writer, "at src/bin/s_abc.rs:7:5\n" + record_frame(R"({"at":"src/bin/s_abc.rs:7:5"})"));
  writer.reset();
  ASSERT_TRUE(pump_test::ended(done));
  EXPECT_EQ(events.events(), (std::vector<RunEvent>{stdout_text("at script.rs:6:5\n"),
                                                    stdout_record(json::Json{{"at", "src/bin/s_abc.rs:7:5"}})}));
}

TEST_F(StdoutPump, HundredMegabytesWithoutALineFeedStreamThroughUnderACap) {
  std::atomic<std::uint64_t> seen{0};
  auto sink = std::make_shared<const std::function<void(RunEvent)>>([&seen](RunEvent e) {
    seen += std::get<StdoutItem::Text>(std::get<RunEvent::Stdout>(e.value).item.value).text.size();
  });
  CaptureLimits limits;
  limits.cap_bytes = 1 << 20;
  auto capture = std::make_shared<OutputCapture>(limits);
  auto done = start(capture, sink);
  constexpr std::uint64_t kTotal = 100ull << 20;
  std::thread writer_thread([this] {
    const std::string block(1 << 20, 'x');
    for (std::uint64_t sent = 0; sent < kTotal; sent += block.size()) pump_test::write_all(writer, block);
    writer.reset();
  });
  writer_thread.join();
  ASSERT_TRUE(pump_test::ended(done));
  EXPECT_EQ(seen.load(), kTotal);
  const auto out = take_captured_output(capture);
  std::uint64_t kept = 0;
  for (const auto& s : out.segments) {
    if (auto* t = std::get_if<CapturedSegment::Text>(&s.value)) kept += t->text.size();
  }
  EXPECT_LE(kept, 1u << 20);
  EXPECT_EQ(kept + out.dropped_bytes, kTotal);
}

TEST_F(StdoutPump, AnInvalidDescriptorEndsAtOnce) {
  Collector events;
  auto done =
      pump_test::start_pump(runtime, pump_stdout(platform::Fd{}, first_output, events.sink(), nullptr, std::nullopt));
  ASSERT_TRUE(pump_test::ended(done));
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(first_output->get().has_value());
}

}  // namespace
}  // namespace zephrin::core
