#include "core/output/sink_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/output/panic_slot.h"
#include "tests/core/output/pump_harness.h"

namespace zephrin::core {
namespace {

/// The text of every console-text event of `stream`, joined.
std::string text_of(const std::vector<RunEvent>& events, OutputStream stream) {
  std::string text;
  for (const auto& event : events) {
    if (stream == OutputStream::Stdout) {
      if (const auto* out = std::get_if<RunEvent::Stdout>(&event.value))
        if (const auto* piece = std::get_if<StdoutItem::Text>(&out->item.value)) text += piece->text;
    } else if (const auto* err = std::get_if<RunEvent::Stderr>(&event.value)) {
      text += err->text;
    }
  }
  return text;
}

// A consumer without room holds the program at its pipe: the pump reads nothing of that stream, so
// the pipe fills and a write would wait; once there is room, everything comes, in order.
TEST(SinkRoom, APumpReadsNothingOfAStreamWithoutRoom) {
  for (const OutputStream stream : {OutputStream::Stdout, OutputStream::Stderr}) {
    SCOPED_TRACE(stream == OutputStream::Stdout ? "stdout" : "stderr");
    async::Runtime runtime{2};
    pump_test::Collector collected;
    auto room = std::make_shared<std::atomic<bool>>(false);
    PacedRunEventSink paced;
    paced.deliver = [inner = collected.sink()](RunEvent event) { (*inner)(std::move(event)); };
    paced.has_room = [room, stream](OutputStream asked) { return asked != stream || room->load(); };
    RunEventSink sink = std::make_shared<const std::function<void(RunEvent)>>(std::move(paced));
    EXPECT_FALSE(sink_has_room(sink, stream));

    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe.has_value());
    platform::Fd writer = std::move(pipe->write);
    auto done =
        stream == OutputStream::Stdout
            ? pump_test::start_pump(runtime, pump_stdout(std::move(pipe->read), nullptr, sink, nullptr, {}))
            : pump_test::start_pump(runtime, pump_stderr(std::move(pipe->read), nullptr, std::make_shared<PanicSlot>(),
                                                         nullptr, sink, DiagnosticContext{"s_abc", "script.rs", 1}));
    // Without a reader a pipe holds its buffer and no more.
    ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string line(99, 'x');
    std::string written;
    for (;;) {
      const ssize_t n = ::write(writer.get(), (line + "\n").data(), line.size() + 1);
      if (n < 0) {
        ASSERT_EQ(errno, EAGAIN);
        break;
      }
      written.append(line + "\n", 0, static_cast<std::size_t>(n));
      ASSERT_LT(written.size(), 64u << 20) << "the pump read what its consumer had no room for";
    }
    const auto capacity = static_cast<std::size_t>(::fcntl(writer.get(), F_GETPIPE_SZ));
    EXPECT_LE(written.size(), capacity);
    EXPECT_GT(written.size() + 4096, capacity);
    EXPECT_TRUE(collected.events().empty());

    room->store(true);
    writer.reset();
    ASSERT_TRUE(pump_test::ended(done));
    EXPECT_EQ(text_of(collected.events(), stream), written);
  }
}

// A sink that is only a callable always has room.
TEST(SinkRoom, APlainSinkAlwaysHasRoom) {
  RunEventSink plain = std::make_shared<const std::function<void(RunEvent)>>([](RunEvent) {});
  EXPECT_TRUE(sink_has_room(plain, OutputStream::Stdout));
  EXPECT_TRUE(sink_has_room(nullptr, OutputStream::Stderr));
}

}  // namespace
}  // namespace zephrin::core
