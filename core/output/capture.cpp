#include "core/output/capture.h"

#include <algorithm>
#include <utility>

namespace zephrin::core {
namespace {

std::uint64_t dropped_line_count(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds == 0 ? 1 : feeds;
}

/// What a text segment costs in memory: the segment itself and the storage its text owns.
std::uint64_t text_footprint(const std::string& text) {
  static const std::size_t kInline = std::string().capacity();
  return sizeof(CapturedSegment) + (text.capacity() > kInline ? text.capacity() + 1 : 0);
}

std::uint64_t record_footprint(const DumpRecord& record) { return sizeof(CapturedSegment) + record.size(); }

/// Appends `piece`, growing the storage by doubling up to `limit` and exactly past it, so that a
/// full segment holds little more than its bytes.
void append_bounded(std::string& text, std::string_view piece, std::uint64_t limit) {
  const std::size_t need = text.size() + piece.size();
  if (need <= text.capacity()) {
    text.append(piece);
    return;
  }
  const auto doubled = static_cast<std::size_t>(std::min<std::uint64_t>(2 * text.capacity(), limit));
  std::string grown;
  grown.reserve(std::max(need, doubled));
  grown.append(text).append(piece);
  text.swap(grown);
}

}  // namespace

OutputCapture::OutputCapture(CaptureLimits limits) : limits_(limits) {}

void OutputCapture::push_text(OutputStream stream, std::string_view text) {
  std::lock_guard lock(mutex_);
  push_text_locked(stream, text, nullptr);
}

void OutputCapture::push_owned_text(OutputStream stream, std::string text) {
  std::lock_guard lock(mutex_);
  push_text_locked(stream, text, &text);
}

void OutputCapture::push_text_locked(OutputStream stream, std::string_view view, std::string* owned) {
  if (view.empty()) return;
  totals_.total_bytes += view.size();
  auto* last = segments_.empty() ? nullptr : std::get_if<CapturedSegment::Text>(&segments_.back().value);
  if (last != nullptr && last->stream == stream && last->text.size() < limits_.merge_limit) {
    totals_.held_bytes -= text_footprint(last->text);
    append_bounded(last->text, view, limits_.merge_limit);
    totals_.held_bytes += text_footprint(last->text);
  } else {
    CapturedSegment::Text segment{stream, owned != nullptr ? std::move(*owned) : std::string(view)};
    totals_.held_bytes += text_footprint(segment.text);
    segments_.push_back(CapturedSegment{std::move(segment)});
  }
  enforce_limits();
}

void OutputCapture::push_record(DumpRecord record) {
  std::lock_guard lock(mutex_);
  const std::uint64_t footprint = record_footprint(record);
  if (record_held_bytes_ + footprint > limits_.memory_bytes) {
    // Held records are never removed, so a script that writes records without end would otherwise
    // grow the capture without bound; past the limit a record is counted, not kept.
    totals_.dropped_lines += 1;
    totals_.dropped_bytes += record.size();
    cap_acted_ = true;
    enforce_limits();
    return;
  }
  record_held_bytes_ += footprint;
  totals_.held_bytes += footprint;
  totals_.total_bytes += record.size();
  segments_.push_back(CapturedSegment{CapturedSegment::Record{std::move(record)}});
  enforce_limits();
}

void OutputCapture::enforce_limits() {
  auto over = [this] { return totals_.total_bytes > limits_.cap_bytes || totals_.held_bytes > limits_.memory_bytes; };
  if (!over()) return;
  cap_acted_ = true;
  // Oldest first: text is dropped, records are set aside in their order, ahead of all that follows.
  while (over() && !segments_.empty()) {
    CapturedSegment& first = segments_.front();
    if (const auto* text = std::get_if<CapturedSegment::Text>(&first.value)) {
      totals_.total_bytes -= text->text.size();
      totals_.held_bytes -= text_footprint(text->text);
      totals_.dropped_bytes += text->text.size();
      totals_.dropped_lines += dropped_line_count(text->text);
    } else {
      passed_records_.push_back(std::move(first));
    }
    segments_.pop_front();
  }
}

CapturedSegment OutputCapture::dropped_marker() const {
  return CapturedSegment{CapturedSegment::Dropped{totals_.dropped_lines, totals_.dropped_bytes}};
}

CaptureTotals OutputCapture::totals() const {
  std::lock_guard lock(mutex_);
  return totals_;
}

CapturedOutput OutputCapture::copy() const {
  std::lock_guard lock(mutex_);
  CapturedOutput out;
  out.dropped_lines = totals_.dropped_lines;
  out.dropped_bytes = totals_.dropped_bytes;
  if (cap_acted_) out.segments.push_back(dropped_marker());
  out.segments.insert(out.segments.end(), passed_records_.begin(), passed_records_.end());
  out.segments.insert(out.segments.end(), segments_.begin(), segments_.end());
  return out;
}

CapturedOutput OutputCapture::take() {
  std::lock_guard lock(mutex_);
  CapturedOutput out;
  out.dropped_lines = totals_.dropped_lines;
  out.dropped_bytes = totals_.dropped_bytes;
  // The shorter side moves, one segment at a time, so memory never holds the segments twice.
  if (passed_records_.size() <= segments_.size()) {
    while (!passed_records_.empty()) {
      segments_.push_front(std::move(passed_records_.back()));
      passed_records_.pop_back();
    }
    out.segments = std::move(segments_);
  } else {
    while (!segments_.empty()) {
      passed_records_.push_back(std::move(segments_.front()));
      segments_.pop_front();
    }
    out.segments = std::move(passed_records_);
  }
  if (cap_acted_) out.segments.push_front(dropped_marker());
  segments_.clear();
  passed_records_.clear();
  totals_.total_bytes = 0;
  totals_.held_bytes = 0;
  record_held_bytes_ = 0;
  return out;
}

SharedCapture new_output_capture(bool enabled) {
  if (!enabled) return nullptr;
  return std::make_shared<OutputCapture>();
}

CapturedOutput take_captured_output(SharedCapture capture) {
  if (!capture) return {};
  if (capture.use_count() == 1) return capture->take();
  return capture->copy();
}

}  // namespace zephrin::core
