/*
 * Cuts standard output into console text and dump records: a frame is a separator byte, a tag, a
 * decimal length, a line feed, the payload and a closing line feed. scan_frames asks
 * read_candidate about each separator it meets; a refused one stays in the running text, a whole
 * frame ends that text and adds a record, and an unfinished one waits in the state for the next
 * call. Console bytes pass through the state's UTF-8 tail, so reads must come in stream order,
 * with finish_frames last to release what is still held.
 */
#include "core/output/frame_scan.h"

#include <cstring>
#include <optional>

#include "core/output/output_decode.h"

namespace zephrin::core {
namespace {

constexpr char kSeparator = 0x1E;
constexpr std::string_view kTag = "ZXQ1 ";
// Ten digits reach at most 9999999999, so the 64-bit sum in read_candidate cannot overflow before
// it is compared with kMaxFramePayload.
constexpr std::size_t kMaxLengthDigits = 10;
// A finished large frame leaves a large buffer behind; give it back rather than keep it for the run.
constexpr std::size_t kKeptBufferCapacity = 0x100000;

void append_text(std::vector<StdoutItem>& items, std::string text) {
  if (text.empty()) return;
  if (!items.empty()) {
    if (auto* last = std::get_if<StdoutItem::Text>(&items.back().value)) {
      last->text.append(text);
      return;
    }
  }
  items.push_back(StdoutItem{StdoutItem::Text{std::move(text)}});
}

void append_console(FrameScanState& state, std::vector<StdoutItem>& items, std::string_view bytes) {
  if (bytes.empty()) return;
  append_text(items, decode_output_chunk(state.utf8_tail, bytes));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Verdict { NotFrame, Incomplete, Frame };

struct Candidate {
  Verdict verdict = Verdict::NotFrame;
  std::size_t length = 0;  // whole frame, when it is one
  std::optional<DumpRecord> record;
};

/// Reads the frame that may start at the front of `buf` (a separator byte).
Candidate read_candidate(std::string_view buf, DumpRecordReader& records) {
  // Only as much of the tag as has arrived is compared: a separator and "ZX" may still become a
  // frame, while "ZA" is refused at once.
  const std::size_t tag_avail = std::min(kTag.size(), buf.size() - 1);
  if (buf.substr(1, tag_avail) != kTag.substr(0, tag_avail)) return Candidate{};
  if (buf.size() < 1 + kTag.size()) return {Verdict::Incomplete, 0, std::nullopt};

  const std::string_view after_tag = buf.substr(1 + kTag.size());
  // One byte wider than the longest length, so the line feed after ten digits is still found.
  const std::string_view window = after_tag.substr(0, kMaxLengthDigits + 1);
  const auto feed = window.find('\n');
  if (feed == std::string_view::npos) {
    if (after_tag.size() > kMaxLengthDigits) return Candidate{};
    for (char c : after_tag) {
      if (!is_digit(c)) return Candidate{};
    }
    return {Verdict::Incomplete, 0, std::nullopt};
  }
  if (feed == 0) return Candidate{};
  std::uint64_t payload = 0;
  for (char c : window.substr(0, feed)) {
    if (!is_digit(c)) return Candidate{};
    payload = payload * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (payload > kMaxFramePayload) return Candidate{};

  // For a length of "12" the head is 1 + 5 + 2 + 1 = 9 bytes and the whole frame 9 + 12 + 1 = 22.
  const std::size_t head = 1 + kTag.size() + feed + 1;
  const std::size_t total = head + static_cast<std::size_t>(payload) + 1;
  if (buf.size() < total) return {Verdict::Incomplete, 0, std::nullopt};
  if (buf[total - 1] != '\n') return Candidate{};
  auto record = records.read(buf.substr(head, static_cast<std::size_t>(payload)));
  if (!record) return Candidate{};
  return {Verdict::Frame, total, std::move(record)};
}

void clear_waiting(FrameScanState& state) {
  state.buffer.clear();
  state.start = 0;
  if (state.buffer.capacity() > kKeptBufferCapacity) std::string().swap(state.buffer);
}

}  // namespace

void scan_frames(FrameScanState& state, std::string_view bytes, std::vector<StdoutItem>& items) {
  // Without a waiting frame the read is scanned where it lies; only an incomplete frame is copied.
  std::string_view buf = bytes;
  const bool in_buffer = !state.waiting().empty();
  if (in_buffer) {
    // With 6 bytes spent and 4 waiting the spent ones are dropped; with 4 spent and 6 waiting they
    // stay.
    if (state.start >= state.buffer.size() - state.start) {
      state.buffer.erase(0, state.start);  // moves no more bytes than were spent since the last time
      state.start = 0;
    }
    state.buffer.append(bytes);
    // Taken only after the append, which may move the buffer's storage.
    buf = state.waiting();
  }
  std::size_t text_start = 0;
  std::size_t search = 0;
  while (true) {
    const void* hit = search < buf.size() ? std::memchr(buf.data() + search, kSeparator, buf.size() - search) : nullptr;
    if (hit == nullptr) {
      append_console(state, items, buf.substr(text_start));
      // Must follow the append above, since `buf` may point into the buffer cleared here.
      clear_waiting(state);
      return;
    }
    const auto mark = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
    auto candidate = read_candidate(buf.substr(mark), state.records);
    switch (candidate.verdict) {
      // Resumes one byte on, because a real frame may begin inside a false one; text_start stays,
      // so the refused bytes still go out as text.
      case Verdict::NotFrame: search = mark + 1; break;
      case Verdict::Incomplete:
        append_console(state, items, buf.substr(text_start, mark - text_start));
        if (in_buffer) {
          // `mark` counts from the waiting view, which itself begins at `start`, hence the
          // addition.
          state.start += mark;
        } else {
          state.buffer.assign(buf.substr(mark));
          state.start = 0;
        }
        return;
      case Verdict::Frame:
        append_console(state, items, buf.substr(text_start, mark - text_start));
        // A character cut off by the frame becomes U+FFFD ahead of the record, so it is not joined
        // to bytes that follow the frame.
        append_text(items, flush_output_tail(state.utf8_tail));
        items.push_back(StdoutItem{StdoutItem::Record{std::move(*candidate.record)}});
        text_start = search = mark + candidate.length;
        break;
    }
  }
}

void finish_frames(FrameScanState& state, std::vector<StdoutItem>& items) {
  std::string text = decode_output_chunk(state.utf8_tail, state.waiting());
  text += flush_output_tail(state.utf8_tail);
  clear_waiting(state);
  state.buffer.shrink_to_fit();
  append_text(items, std::move(text));
}

}  // namespace zephrin::core
