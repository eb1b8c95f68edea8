// Splitting a script's standard output into console text and framed dump records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/dump_record.h"
#include "core/output/run_events.h"

namespace zephrin::core {

/// Largest payload length a frame may announce; a longer one is console text.
inline constexpr std::uint64_t kMaxFramePayload = 0x20000000;

/// What the stdout pump carries from one read to the next.
struct FrameScanState {
  /// Bytes kept from earlier reads; from `start` on they are one incomplete frame.
  std::string buffer;
  /// Where the waiting frame begins in `buffer`. The bytes before it are spent; they are dropped
  /// only once they outweigh the rest, so no byte is moved more than a few times however many
  /// frame headers turn out to be false.
  std::size_t start = 0;
  /// An incomplete UTF-8 character of the console text.
  std::string utf8_tail;
  DumpRecordReader records;

  /// The incomplete frame waiting for more bytes, if any.
  [[nodiscard]] std::string_view waiting() const { return std::string_view(buffer).substr(start); }
};

/// Scans the waiting bytes followed by the newly read `bytes` and appends the console text and
/// records they complete to `items`, in stream order; text and records alternate and no text item
/// is empty. An incomplete frame at the end waits in the state. The work is linear in the bytes
/// read: a false frame's payload is read only up to the next separator byte.
void scan_frames(FrameScanState& state, std::string_view bytes, std::vector<StdoutItem>& items);

/// At the end of the stream: whatever is left, an incomplete frame included, becomes console text.
void finish_frames(FrameScanState& state, std::vector<StdoutItem>& items);

}  // namespace zephrin::core
