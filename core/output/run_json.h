// The JSON objects that a run's report and the agent's run result both hold, written here for both:
// where the script panicked, and each piece of its output. The two layouts differ in members that
// have no value (the report writes null, the agent's records leave the key out); these objects have
// none, and the one mark only the agent's output can carry is written only when set.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/json.h"
#include "core/output/capture.h"

namespace zephrin::core {

/// {"line", "col", "message"}.
json::Json panic_json(std::uint32_t line, std::uint32_t col, const std::string& message);

/// {"kind": "text", "stream": "stdout" or "stderr", "text"}, with "truncated": true after them when
/// the text was cut to fit a budget; a text that was not cut has no such key.
json::Json text_segment_json(OutputStream stream, const std::string& text, bool truncated);
/// {"kind": "record", "record"}.
json::Json record_segment_json(json::Json record);
/// {"kind": "dropped", "lines", "bytes"}.
json::Json dropped_segment_json(std::uint64_t lines, std::uint64_t bytes);
/// A captured segment in its form above, its text as it was captured.
json::Json segment_json(const CapturedSegment& segment);

}  // namespace zephrin::core
