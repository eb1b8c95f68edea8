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
#include <vector>

#include <nlohmann/json.hpp>

namespace zephrin::core {

enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1 };

/// One piece of captured output.
struct CapturedSegment {
  struct Text {
    OutputStream stream = OutputStream::Stdout;
    std::string text;  ///< valid UTF-8
    bool operator==(const Text&) const = default;
  };
  /// A dump record exactly as parsed from its frame, key order kept.
  struct Record {
    nlohmann::ordered_json record;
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

/// What a run report keeps of a capture once the run has ended.
struct CapturedOutput {
  std::vector<CapturedSegment> segments;
  std::uint64_t dropped_lines = 0;
  std::uint64_t dropped_bytes = 0;
  bool operator==(const CapturedOutput&) const = default;
};

inline constexpr std::uint64_t kDefaultCaptureCapBytes = 0xC800000;  // 200 MiB
inline constexpr std::uint64_t kCaptureMergeLimit = 0x10000;          // 64 KiB

/// One run's capture. The pumps and the pipeline share it; every access holds `mutex`.
struct OutputCapture {
  std::mutex mutex;
  std::deque<CapturedSegment> segments;
  /// Bytes of the text segments held plus the compact JSON length of every record held.
  std::uint64_t total_bytes = 0;
  std::uint64_t cap_bytes = kDefaultCaptureCapBytes;
  std::uint64_t dropped_lines = 0;
  std::uint64_t dropped_bytes = 0;
  std::uint64_t merge_limit = kCaptureMergeLimit;
  /// Compact JSON bytes of the records held. Records are never dropped by the cap, so they have a
  /// ceiling of their own (`capture_record_ceiling`); a record past it is not kept and is counted in
  /// the dropped totals as one line of its compact length.
  std::uint64_t record_bytes = 0;
};

using SharedCapture = std::shared_ptr<OutputCapture>;

/// A new capture when `enabled`, else none.
SharedCapture new_output_capture(bool enabled);

// The caller holds `capture.mutex` for each of these.
/// Appends console text of one stream (merged into the last segment of that stream while it is
/// shorter than the merge limit), then enforces the cap. Empty text is ignored.
void capture_push_text(OutputCapture& capture, OutputStream stream, std::string_view text);
/// `capture_push_text` that takes over the storage of `text` when it starts a new segment.
void capture_push_owned_text(OutputCapture& capture, OutputStream stream, std::string&& text);
/// Twice the cap (saturating): the most record bytes a capture keeps.
std::uint64_t capture_record_ceiling(const OutputCapture& capture);
/// Appends a record (or counts it as dropped past the record ceiling), then enforces the cap.
void capture_push_record(OutputCapture& capture, nlohmann::ordered_json record);
/// Drops the oldest text until the cap holds (or no text is left); records stay, in order, behind one
/// leading Dropped segment.
void capture_enforce_cap(OutputCapture& capture);

/// The contents for a report: moved out when `capture` is the only reference, else copied under its
/// lock (a pump that outlived the run may still push).
CapturedOutput take_captured_output(SharedCapture capture);

}  // namespace zephrin::core
