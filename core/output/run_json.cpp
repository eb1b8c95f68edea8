/*
 * Builds the JSON objects for a panic and for pieces of output; segment_json picks the builder
 * that fits a captured segment, and the builders can also be called directly with plain values.
 */
#include "core/output/run_json.h"

#include <utility>
#include <variant>

#include "core/overloaded.h"

namespace zephrin::core {

using json::Json;

Json panic_json(std::uint32_t line, std::uint32_t col, const std::string& message) {
  Json panic = Json::object();
  panic["line"] = line;
  panic["col"] = col;
  panic["message"] = message;
  return panic;
}

Json text_segment_json(OutputStream stream, const std::string& text, bool truncated) {
  Json item = Json::object();
  item["kind"] = "text";
  item["stream"] = stream == OutputStream::Stdout ? "stdout" : "stderr";
  item["text"] = text;
  // With `truncated` false the object has just three keys, so readers must take a missing key as
  // false.
  if (truncated) item["truncated"] = true;
  return item;
}

Json record_segment_json(Json record) {
  Json item = Json::object();
  item["kind"] = "record";
  item["record"] = std::move(record);
  return item;
}

Json dropped_segment_json(std::uint64_t lines, std::uint64_t bytes) {
  Json item = Json::object();
  item["kind"] = "dropped";
  item["lines"] = lines;
  item["bytes"] = bytes;
  return item;
}

Json segment_json(const CapturedSegment& segment) {
  using S = CapturedSegment;
  // Captured text is passed as not truncated; a caller that shortens text calls text_segment_json
  // itself. Each alternative of the variant needs a lambda here.
  return std::visit(Overloaded{
                        [](const S::Text& text) { return text_segment_json(text.stream, text.text, false); },
                        [](const S::Record& record) { return record_segment_json(record.record.value()); },
                        [](const S::Dropped& dropped) { return dropped_segment_json(dropped.lines, dropped.bytes); },
                    },
                    segment.value);
}

}  // namespace zephrin::core
