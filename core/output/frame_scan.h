// Splitting a script's standard output into console text and framed dump records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/run_request.h"

namespace zephrin::core {

/// Largest payload length a frame may announce; a longer one is console text.
inline constexpr std::uint64_t kMaxFramePayload = 0x20000000;

/// What the stdout pump carries from one read to the next.
struct FrameScanState {
  /// Unconsumed bytes: empty, or one incomplete frame at the front.
  std::string buffer;
  /// An incomplete UTF-8 character of the console text.
  std::string utf8_tail;
};

/// Scans the waiting bytes followed by the newly read `bytes` and appends the console text and
/// records they complete to `items`, in stream order; text and records alternate and no text item
/// is empty. An incomplete frame at the end waits in `state.buffer`.
void scan_frames(FrameScanState& state, std::string_view bytes, std::vector<StdoutItem>& items);

/// At the end of the stream: whatever is left, an incomplete frame included, becomes console text.
void finish_frames(FrameScanState& state, std::vector<StdoutItem>& items);

}  // namespace zephrin::core
