#include "core/output/capture.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace zephrin::core {
namespace {

std::uint64_t compact_json_length(const nlohmann::ordered_json& record) {
  // Parsed records hold valid UTF-8; `replace` only keeps dump() from ever throwing.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
}

std::uint64_t dropped_line_count(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds == 0 ? 1 : feeds;
}

/// Puts the one marker with the current totals at the front, replacing an older one.
void refresh_dropped_marker(OutputCapture& capture) {
  CapturedSegment::Dropped marker{capture.dropped_lines, capture.dropped_bytes};
  if (!capture.segments.empty() &&
      std::holds_alternative<CapturedSegment::Dropped>(capture.segments.front().value)) {
    capture.segments.front().value = marker;
  } else {
    capture.segments.push_front(CapturedSegment{marker});
  }
}

/// Appends to the last segment when the merge rule allows; false when a new segment is needed.
bool merge_text(OutputCapture& capture, OutputStream stream, std::string_view text) {
  if (capture.segments.empty()) return false;
  auto* last = std::get_if<CapturedSegment::Text>(&capture.segments.back().value);
  if (last == nullptr || last->stream != stream || last->text.size() >= capture.merge_limit) return false;
  last->text.append(text);
  return true;
}

}  // namespace

SharedCapture new_output_capture(bool enabled) {
  if (!enabled) return nullptr;
  return std::make_shared<OutputCapture>();
}

std::uint64_t capture_record_ceiling(const OutputCapture& capture) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return capture.cap_bytes > kMax / 2 ? kMax : capture.cap_bytes * 2;
}

void capture_push_text(OutputCapture& capture, OutputStream stream, std::string_view text) {
  if (text.empty()) return;
  capture.total_bytes += text.size();
  if (!merge_text(capture, stream, text)) {
    capture.segments.push_back(CapturedSegment{CapturedSegment::Text{stream, std::string(text)}});
  }
  capture_enforce_cap(capture);
}

void capture_push_owned_text(OutputCapture& capture, OutputStream stream, std::string&& text) {
  if (text.empty()) return;
  capture.total_bytes += text.size();
  if (!merge_text(capture, stream, text)) {
    capture.segments.push_back(CapturedSegment{CapturedSegment::Text{stream, std::move(text)}});
  }
  capture_enforce_cap(capture);
}

void capture_push_record(OutputCapture& capture, nlohmann::ordered_json record) {
  const std::uint64_t length = compact_json_length(record);
  if (capture.record_bytes + length > capture_record_ceiling(capture)) {
    // Held records are never removed, so a script that writes records without end would otherwise
    // grow the capture without bound; past the ceiling a record is counted, not kept.
    capture.dropped_lines += 1;
    capture.dropped_bytes += length;
    refresh_dropped_marker(capture);
    capture_enforce_cap(capture);
    return;
  }
  capture.record_bytes += length;
  capture.total_bytes += length;
  capture.segments.push_back(CapturedSegment{CapturedSegment::Record{std::move(record)}});
  capture_enforce_cap(capture);
}

void capture_enforce_cap(OutputCapture& capture) {
  if (capture.total_bytes <= capture.cap_bytes) return;
  auto& segments = capture.segments;
  // Text is removed in place: the records ahead of it stay where they are, which is the order that
  // setting them aside and putting them back in front would give.
  std::size_t i = 0;
  while (capture.total_bytes > capture.cap_bytes && i < segments.size()) {
    auto& value = segments[i].value;
    if (auto* text = std::get_if<CapturedSegment::Text>(&value)) {
      capture.total_bytes -= text->text.size();
      capture.dropped_bytes += text->text.size();
      capture.dropped_lines += dropped_line_count(text->text);
      segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (std::holds_alternative<CapturedSegment::Dropped>(value)) {
      segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  refresh_dropped_marker(capture);
}

CapturedOutput take_captured_output(SharedCapture capture) {
  CapturedOutput out;
  if (!capture) return out;
  std::lock_guard lock(capture->mutex);
  out.dropped_lines = capture->dropped_lines;
  out.dropped_bytes = capture->dropped_bytes;
  if (capture.use_count() == 1) {
    out.segments.reserve(capture->segments.size());
    std::move(capture->segments.begin(), capture->segments.end(), std::back_inserter(out.segments));
    capture->segments.clear();
    capture->total_bytes = 0;
    capture->record_bytes = 0;
  } else {
    out.segments.assign(capture->segments.begin(), capture->segments.end());
  }
  return out;
}

}  // namespace zephrin::core
