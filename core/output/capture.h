// A run's captured output: console text of both streams and dump records in arrival order, kept
// under a memory cap that drops the oldest console text first and never a record.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "core/output/dump_record.h"

namespace zephrin::core {

enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1 };

/// One piece of captured output.
struct CapturedSegment {
  struct Text {
    OutputStream stream = OutputStream::Stdout;
    std::string text;  ///< valid UTF-8
    bool operator==(const Text&) const = default;
  };
  /// A dump record as its frame held it, key order kept.
  struct Record {
    DumpRecord record;
    bool operator==(const Record&) const = default;
  };
  /// How much console text the cap has dropped so far in this run.
  struct Dropped {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Dropped&) const = default;
  };

  std::variant<Text, Record, Dropped> value;
  bool operator==(const CapturedSegment&) const = default;
};

using CapturedSegments = std::deque<CapturedSegment>;

/// What a run report keeps of a capture once the run has ended.
struct CapturedOutput {
  CapturedSegments segments;
  std::uint64_t dropped_lines = 0;
  std::uint64_t dropped_bytes = 0;
  bool operator==(const CapturedOutput&) const = default;
};

inline constexpr std::uint64_t kDefaultCaptureCapBytes = 0xC800000;  // 200 MiB
inline constexpr std::uint64_t kCaptureMergeLimit = 0x10000;         // 64 KiB

struct CaptureLimits {
  /// Bytes of console text and records kept; past it the oldest console text goes.
  std::uint64_t cap_bytes = kDefaultCaptureCapBytes;
  /// Text is appended to the last segment only while that segment is shorter than this.
  std::uint64_t merge_limit = kCaptureMergeLimit;
  /// The most memory the capture holds, each segment's own bookkeeping counted: past it the oldest
  /// console text goes as well (output in many tiny pieces costs more than its bytes), and a record
  /// that would take the records past it is counted as dropped instead of kept.
  std::uint64_t memory_bytes = 2 * kDefaultCaptureCapBytes;
};

/// A capture's running totals.
struct CaptureTotals {
  /// Bytes of the text segments held plus the compact length of every record held.
  std::uint64_t total_bytes = 0;
  std::uint64_t dropped_lines = 0;
  std::uint64_t dropped_bytes = 0;
  /// Memory held: segments, their text storage and their records.
  std::uint64_t held_bytes = 0;
  bool operator==(const CaptureTotals&) const = default;
};

/// One run's capture, shared by the two pumps and the pipeline; every method takes its lock.
class OutputCapture {
 public:
  explicit OutputCapture(CaptureLimits limits = {});
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  /// Appends console text of one stream (merged into the last segment of that stream while it is
  /// shorter than the merge limit), then enforces the limits. Empty text is ignored.
  void push_text(OutputStream stream, std::string_view text);
  /// `push_text` that takes over the storage of `text` when it starts a new segment.
  void push_owned_text(OutputStream stream, std::string text);
  /// Appends a record (or counts it as dropped past the memory limit), then enforces the limits.
  void push_record(DumpRecord record);

  [[nodiscard]] const CaptureLimits& limits() const { return limits_; }
  [[nodiscard]] CaptureTotals totals() const;
  /// Everything held, in order: one Dropped segment first once the cap has acted, then the records
  /// and text kept.
  [[nodiscard]] CapturedOutput copy() const;
  /// The same as `copy`, moved out; the capture is left empty.
  CapturedOutput take();

 private:
  void push_text_locked(OutputStream stream, std::string_view view, std::string* owned);
  void enforce_limits();
  [[nodiscard]] CapturedSegment dropped_marker() const;

  const CaptureLimits limits_;
  mutable std::mutex mutex_;
  /// Records that the cap has gone past: they precede every segment of `segments_`. Kept apart so
  /// that dropping text never moves the records before it.
  CapturedSegments passed_records_;
  CapturedSegments segments_;
  bool cap_acted_ = false;
  CaptureTotals totals_;
  std::uint64_t record_held_bytes_ = 0;
};

using SharedCapture = std::shared_ptr<OutputCapture>;

/// A new capture with the default limits when `enabled`, else none.
SharedCapture new_output_capture(bool enabled);

/// The contents for a report: moved out when `capture` is the only reference, else copied (a pump
/// that outlived the run may still push).
CapturedOutput take_captured_output(SharedCapture capture);

}  // namespace zephrin::core
