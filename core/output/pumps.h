// The two tasks that read a running script's output pipes: standard output split into console text
// and framed dump records, standard error handed on line by line with the script's locations
// rewritten and its first panic noted.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/asio.h"
#include "core/diagnostics/context.h"
#include "core/diagnostics/panic.h"
#include "core/engine/run_request.h"
#include "core/output/capture.h"
#include "core/platform/fd.h"

namespace zephrin::core {

/// When either stream first delivered a byte; the first setter wins, readers take no lock.
class FirstOutputCell {
 public:
  void set(std::chrono::steady_clock::time_point instant);
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> get() const;

 private:
  std::atomic<bool> claimed_{false};
  std::atomic<bool> ready_{false};
  std::chrono::steady_clock::time_point instant_{};
};

/// The first panic the stderr pump found; never replaced.
class PanicSlot {
 public:
  void store_first(ScriptPanic panic);
  std::optional<ScriptPanic> take();

 private:
  std::mutex mutex_;
  std::optional<ScriptPanic> panic_;
};

/// Incremental lossy UTF-8: appends `chunk` to `tail` and returns the decodable text, each invalid
/// sequence as one U+FFFD; an incomplete character at the end waits in `tail`.
std::string decode_output_chunk(std::string& tail, std::string_view chunk);
/// Decodes what `tail` holds on its own (an incomplete sequence becomes U+FFFD) and empties it.
std::string flush_output_tail(std::string& tail);

/// Reads the script's standard output until its end, delivering console text and records in stream
/// order to `capture` and `sink`. `test_context` is given in test runs only: the harness's text then
/// gets the script's locations rewritten.
async::awaitable<void> pump_stdout(platform::Fd pipe, std::shared_ptr<FirstOutputCell> first_output,
                                   RunEventSink sink, SharedCapture capture,
                                   std::optional<DiagnosticContext> test_context);

/// Reads the script's standard error until its end; hands text on at each line feed, after 100 ms
/// without data, and at the end.
async::awaitable<void> pump_stderr(platform::Fd pipe, std::shared_ptr<FirstOutputCell> first_output,
                                   std::shared_ptr<PanicSlot> panic_slot, SharedCapture capture,
                                   RunEventSink sink, DiagnosticContext context);

}  // namespace zephrin::core
