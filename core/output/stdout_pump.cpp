#include "core/output/stdout_pump.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics/panic.h"
#include "core/logging/log.h"
#include "core/logging/log_targets.h"
#include "core/output/frame_scan.h"
#include "core/output/sink_room.h"
#include "core/platform/fd_stream.h"

namespace zephrin::core {
namespace {

constexpr std::size_t kStdoutReadSize = 0x10000;

void map_test_text(std::vector<StdoutItem>& items, const std::optional<DiagnosticContext>& context) {
  if (!context) return;
  for (auto& item : items) {
    if (auto* text = std::get_if<StdoutItem::Text>(&item.value)) {
      text->text = find_script_panic(text->text, context->bin_name, context->script_lines, context->display_name,
                                     context->crate_folder)
                       .text;
    }
  }
}

void deliver(std::vector<StdoutItem>& items, const RunEventSink& sink, const SharedCapture& capture) {
  for (auto& item : items) {
    if (capture) {
      // Without a listener the text itself goes into the capture, not a copy of it; records share
      // their text either way.
      if (auto* text = std::get_if<StdoutItem::Text>(&item.value)) {
        if (has_listener(sink)) capture->push_text(OutputStream::Stdout, text->text);
        else capture->push_owned_text(OutputStream::Stdout, std::move(text->text));
      } else {
        capture->push_record(std::get<StdoutItem::Record>(item.value).record);
      }
    }
    send_event(sink, RunEvent{RunEvent::Stdout{std::move(item)}});
  }
  items.clear();
}

}  // namespace

async::awaitable<void> pump_stdout(platform::Fd pipe, std::shared_ptr<FirstOutputCell> first_output, RunEventSink sink,
                                   SharedCapture capture, std::optional<DiagnosticContext> test_context,
                                   std::shared_ptr<PumpActivity> activity) {
  try {
    namespace asio = async::asio;
    auto executor = co_await asio::this_coro::executor;
    platform::FdStream stream(executor);
    async::error_code ec;
    if (pipe.valid()) stream.assign(pipe.release(), ec);
    FrameScanState state;
    std::vector<StdoutItem> items;
    const auto read_buffer = std::make_unique_for_overwrite<char[]>(kStdoutReadSize);
    for (;;) {
      // A consumer that is behind holds the program at its pipe, not this thread.
      co_await wait_for_sink_room(sink, OutputStream::Stdout);
      const std::size_t n = co_await stream.async_read_some(asio::buffer(read_buffer.get(), kStdoutReadSize),
                                                            asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0) break;  // a read error ends the stream like its end does
      const PumpHandling handling(activity.get());
      if (first_output) first_output->set(std::chrono::steady_clock::now());
      scan_frames(state, std::string_view(read_buffer.get(), n), items);
      map_test_text(items, test_context);
      deliver(items, sink, capture);
    }
    const PumpHandling handling(activity.get());
    finish_frames(state, items);
    map_test_text(items, test_context);
    deliver(items, sink, capture);
  } catch (const std::exception& e) {
    // Only exhaustion can get here (allocation); the pump ends as at the end of its stream.
    log::warn(kEngineLogTarget, "stdout pump stopped", {log::field("error", e.what())});
  }
}

}  // namespace zephrin::core
