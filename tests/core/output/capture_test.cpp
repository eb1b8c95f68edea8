/*
 * Checks a capture that keeps program output and dump records in one ordered list of segments
 * under two limits, one on content bytes and one on memory held. Text is pushed per stream and may
 * join the last segment; when a limit is passed, text gives way first and a marker at the front
 * carries the running totals of what was lost. Most tests push a small, countable sequence,
 * compare the copied segments with an exact list, and then run expect_invariants, which recomputes
 * the totals from the segments.
 */
#include "core/output/capture.h"
#include "core/json/json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zephrin::core {
namespace {

using Seg = CapturedSegment;
using Segs = CapturedSegments;

Seg text(OutputStream s, std::string t) { return Seg{Seg::Text{s, std::move(t)}}; }
// A one-digit n serialises to 7 bytes, as in {"n":0}; the tests with small caps count on that
// size.
DumpRecord numbered(int n) { return DumpRecord::from_json(json::Json{{"n", n}}); }
Seg record(int n) { return Seg{Seg::Record{numbered(n)}}; }
Seg dropped(std::uint64_t lines, std::uint64_t bytes) { return Seg{Seg::Dropped{lines, bytes}}; }

// The memory limit keeps its default, so tests built on this helper with tiny caps reach the byte
// cap and not the memory bound.
CaptureLimits limits(std::uint64_t cap, std::uint64_t merge = kCaptureMergeLimit) {
  CaptureLimits l;
  l.cap_bytes = cap;
  l.merge_limit = merge;
  return l;
}

/// The capture's invariants, checked after every operation of a test.
void expect_invariants(const OutputCapture& c) {
  // Segments and totals come from two separate calls, so they agree only while no other thread is
  // pushing.
  const CapturedOutput out = c.copy();
  const CaptureTotals totals = c.totals();
  bool any_text = false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < out.segments.size(); ++i) {
    const auto& v = out.segments[i].value;
    if (auto* t = std::get_if<Seg::Text>(&v)) {
      any_text = true;
      sum += t->text.size();
    } else if (auto* r = std::get_if<Seg::Record>(&v)) {
      sum += r->record.size();
    } else {
      // The remaining alternative is the marker. Demanding index 0 also rules out a second one,
      // and its bytes stay out of the sum because it stands for content that is gone.
      EXPECT_EQ(i, 0u) << "marker not first";
      EXPECT_EQ(std::get<Seg::Dropped>(v), (Seg::Dropped{totals.dropped_lines, totals.dropped_bytes}));
    }
  }
  EXPECT_EQ(sum, totals.total_bytes);
  // Records are not dropped to meet the cap, so the total may exceed it, but only once no text is
  // left to give up.
  EXPECT_TRUE(totals.total_bytes <= c.limits().cap_bytes || !any_text);
  EXPECT_LE(totals.held_bytes, c.limits().memory_bytes);
}

TEST(OutputCapture, NewCaptureOnlyWhenEnabled) {
  EXPECT_EQ(new_output_capture(false), nullptr);
  auto c = new_output_capture(true);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->limits().cap_bytes, 209715200u);
  EXPECT_EQ(c->limits().merge_limit, 65536u);
  // Memory may reach twice the cap because it counts the bookkeeping of each segment as well as
  // its content.
  EXPECT_EQ(c->limits().memory_bytes, 2 * 209715200u);
  EXPECT_TRUE(c->copy().segments.empty());
}

TEST(OutputCapture, MergesTextOfOneStreamBelowTheMergeLimit) {
  const auto Out = OutputStream::Stdout;
  const auto Err = OutputStream::Stderr;
  struct Case {
    const char* name;
    std::size_t first_size;
    bool record_between;
    OutputStream second_stream;
    std::size_t want_segments;
  };
  // The limit is compared with the size the last segment has before the push. At 65,535 it still
  // takes two bytes and ends at 65,537, so a segment can finish past the limit; at 65,536 a new
  // one starts.
  const Case cases[] = {
      {"65,535 bytes merges", 65535, false, Out, 1},
      {"65,536 bytes does not", 65536, false, Out, 2},
      {"other stream starts a segment", 10, false, Err, 2},
      {"text after a record starts a segment", 10, true, Out, 3},
  };
  // Both ways of pushing text have to merge alike, whether the string is handed over or viewed.
  for (const bool owned : {false, true}) {
    auto push = [owned](OutputCapture& cap, OutputStream s, std::string t) {
      if (owned) {
        cap.push_owned_text(s, std::move(t));
      } else {
        cap.push_text(s, std::string_view(t));
      }
    };
    for (const auto& c : cases) {
      OutputCapture cap;
      push(cap, Out, std::string(c.first_size, 'a'));
      if (c.record_between) cap.push_record(DumpRecord::from_json(json::Json::object()));
      push(cap, c.second_stream, "bc");
      // An empty push must not add a segment, or the count and the last segment checked below
      // would change.
      push(cap, c.second_stream, "");  // ignored
      const Segs segments = cap.copy().segments;
      EXPECT_EQ(segments.size(), c.want_segments) << c.name << " owned " << owned;
      EXPECT_EQ(std::get<Seg::Text>(segments.back().value).stream, c.second_stream) << c.name;
      if (c.want_segments == 1) {
        EXPECT_EQ(std::get<Seg::Text>(segments.back().value).text.size(), 65537u);
      }
      expect_invariants(cap);
    }
  }
  OutputCapture cap;
  cap.push_text(Out, "hello\n");
  EXPECT_EQ(cap.copy().segments, Segs{text(Out, "hello\n")});
}

TEST(OutputCapture, MergedLinesHoldLittleMoreThanTheirBytes) {
  // A script printing one line per write: the merged segments must not keep doubled storage.
  OutputCapture cap;
  const std::string line(80, 'x');
  std::uint64_t pushed = 0;
  while (pushed < (8u << 20)) {
    cap.push_text(OutputStream::Stdout, line);
    pushed += line.size();
  }
  const CaptureTotals totals = cap.totals();
  EXPECT_EQ(totals.total_bytes, pushed);
  // At most a sixteenth on top of the content. With 80-byte lines a segment takes its 820th line
  // at 65,520 bytes and ends at 65,600, so about 128 segments share the overhead. A string left
  // with doubled capacity would exceed this.
  EXPECT_LE(totals.held_bytes, pushed + pushed / 16);
  expect_invariants(cap);
}

TEST(OutputCapture, CapDropsOldestTextAndKeepsEveryRecordInOrder) {
  // 300 pushes of 10-byte lines into a cap of 2,000 bytes, a record every 50 lines.
  OutputCapture cap(limits(2000, 100));
  std::uint64_t pushed_text = 0;
  int records = 0;
  for (int i = 0; i < 300; ++i) {
    cap.push_text(OutputStream::Stdout, "line 0000\n");
    pushed_text += 10;
    // Falls after pushes 50, 100 and so on to 300, which gives six records spread through the
    // text. At 7 bytes each they use 42 of the 2,000.
    if (i % 50 == 49) cap.push_record(numbered(records++));
    expect_invariants(cap);
  }
  const CaptureTotals totals = cap.totals();
  EXPECT_LE(totals.total_bytes, 2000u);
  const Segs segments = cap.copy().segments;
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front(), dropped(totals.dropped_lines, totals.dropped_bytes));
  std::uint64_t kept_text = 0;
  std::vector<Seg> kept_records;
  for (const auto& s : segments) {
    if (auto* t = std::get_if<Seg::Text>(&s.value)) kept_text += t->text.size();
    if (std::holds_alternative<Seg::Record>(s.value)) kept_records.push_back(s);
  }
  // Nothing disappears uncounted: the 3,000 bytes of text pushed are either still held or in the
  // marker.
  EXPECT_EQ(totals.dropped_bytes + kept_text, pushed_text);
  EXPECT_EQ(totals.dropped_lines, totals.dropped_bytes / 10);  // whole lines only, one feed each
  ASSERT_EQ(kept_records.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kept_records[i], record(i));
}

TEST(OutputCapture, DroppedLinesCountATextWithoutFeedAsOne) {
  OutputCapture cap(limits(10));
  // Eight bytes and then six make 14, above the cap of 10, so the older text goes as one line of 8
  // bytes. The next push makes 6 + 7 = 13, and three lines of 6 bytes follow it, for totals of 4
  // and 14.
  cap.push_text(OutputStream::Stderr, "abcdefgh");
  cap.push_text(OutputStream::Stdout, "a\nb\nc\n");
  EXPECT_EQ(cap.copy().segments, (Segs{dropped(1, 8), text(OutputStream::Stdout, "a\nb\nc\n")}));
  cap.push_text(OutputStream::Stderr, "xxxxxxx");
  EXPECT_EQ(cap.copy().segments, (Segs{dropped(4, 14), text(OutputStream::Stderr, "xxxxxxx")}));
  expect_invariants(cap);
}

TEST(OutputCapture, RecordsAloneAboveTheCapLeaveNoText) {
  OutputCapture cap(limits(20));
  cap.push_record(numbered(0));  // 7 bytes
  cap.push_record(numbered(1));
  cap.push_record(numbered(2));  // 21 > 20: marker, nothing dropped
  // The marker appears as soon as the cap is passed, even with zero counts.
  EXPECT_EQ(cap.copy().segments, (Segs{dropped(0, 0), record(0), record(1), record(2)}));
  // With the records already over the cap, new text is dropped on arrival: first 1 byte without a
  // feed, counted as a line, then 3 bytes with one, giving 2 lines and 4 bytes.
  cap.push_text(OutputStream::Stdout, "x");
  EXPECT_EQ(cap.copy().segments, (Segs{dropped(1, 1), record(0), record(1), record(2)}));
  cap.push_text(OutputStream::Stderr, "yy\n");
  EXPECT_EQ(cap.copy().segments, (Segs{dropped(2, 4), record(0), record(1), record(2)}));
  expect_invariants(cap);
}

TEST(OutputCapture, MemoryOfTinyPiecesIsBoundedLikeTheirBytes) {
  // Each piece costs a segment of bookkeeping besides its bytes; the memory limit counts both.
  struct Case {
    const char* name;
    bool records;
  };
  for (const Case c : {Case{"records", true}, Case{"text of both streams taking turns", false}}) {
    CaptureLimits l;
    // The byte cap stays at its large default, so memory is the limit that these pieces reach.
    l.memory_bytes = 1 << 20;
    OutputCapture cap(l);
    constexpr int kPieces = 100000;  // ~5 MB of bookkeeping, more than five times the limit
    for (int i = 0; i < kPieces; ++i) {
      // An empty object is a record of two bytes, and alternating streams keep the texts from
      // merging, so each push needs a segment of its own.
      if (c.records) cap.push_record(DumpRecord::from_json(json::Json::object()));
      else cap.push_text(i % 2 == 0 ? OutputStream::Stdout : OutputStream::Stderr, "x");
    }
    const CaptureTotals totals = cap.totals();
    EXPECT_LE(totals.held_bytes, l.memory_bytes) << c.name;
    EXPECT_GT(totals.held_bytes, l.memory_bytes / 2) << c.name;  // the limit, not something far below
    const CapturedOutput out = cap.copy();
    ASSERT_FALSE(out.segments.empty()) << c.name;
    EXPECT_EQ(out.segments.front(), dropped(totals.dropped_lines, totals.dropped_bytes)) << c.name;
    // Each piece is either a kept segment or one dropped line: a text without a feed counts as
    // one, and so does a record that was refused. The one subtracted is the marker.
    EXPECT_EQ(totals.dropped_lines + out.segments.size() - 1, std::uint64_t{kPieces}) << c.name;
    expect_invariants(cap);
  }
}

TEST(OutputCapture, ARecordPastTheMemoryLimitIsCountedAndTextMakesRoom) {
  CaptureLimits l;
  l.memory_bytes = 3000;
  OutputCapture cap(l);
  cap.push_text(OutputStream::Stdout, std::string(1500, 'a'));
  // The record is 1,508 bytes, the 1,500 letters and 8 of JSON around them. With the text that
  // makes 3,008, and two such records make 3,016, both over 3,000 before any bookkeeping.
  const auto big = DumpRecord::from_json(json::Json{{"s", std::string(1500, 'b')}});
  cap.push_record(big);  // text and record do not both fit: the text gives way
  EXPECT_EQ(cap.copy().segments, (Segs{dropped(1, 1500), Seg{Seg::Record{big}}}));
  cap.push_record(big);  // would take the records past the limit on their own: counted, not kept
  EXPECT_EQ(cap.copy().segments, (Segs{dropped(2, 1500 + big.size()), Seg{Seg::Record{big}}}));
  expect_invariants(cap);
}

TEST(OutputCapture, TakeMovesWhenAloneAndCopiesWhenShared) {
  auto capture = std::make_shared<OutputCapture>(limits(4));
  capture->push_text(OutputStream::Stdout, "abcdef");
  capture->push_record(DumpRecord::from_json(json::Json::object()));
  capture->push_text(OutputStream::Stderr, "zz");
  // The first text is 6 bytes against a cap of 4 and drops itself as one line. The record and "zz"
  // then take 2 bytes each and just fit.
  const CapturedOutput want{
      {dropped(1, 6), Seg{Seg::Record{DumpRecord::from_json(json::Json::object())}}, text(OutputStream::Stderr, "zz")},
      1,
      6};

  auto pump_ref = capture;  // a pump still running
  EXPECT_EQ(take_captured_output(capture), want);
  EXPECT_EQ(capture->copy(), want);  // copied, left in place
  // Leaves one owner, and the move on the next line hands that reference over, so the contents may
  // be moved out.
  pump_ref.reset();
  EXPECT_EQ(take_captured_output(std::move(capture)), want);
  EXPECT_EQ(take_captured_output(nullptr), CapturedOutput{});
}

TEST(OutputCapture, TakeKeepsOrderWhicheverSideIsLonger) {
  // The records the cap went past and the segments after them are joined when taken out.
  for (const int passed : {1, 10}) {
    OutputCapture cap(limits(100));
    for (int i = 0; i < passed; ++i) cap.push_record(numbered(i));
    cap.push_text(OutputStream::Stdout, std::string(200, 'x'));  // drops itself, going past the records
    cap.push_text(OutputStream::Stdout, "ab");
    cap.push_record(numbered(100));
    cap.push_text(OutputStream::Stderr, "cd");
    Segs want{dropped(1, 200)};
    for (int i = 0; i < passed; ++i) want.push_back(record(i));
    want.push_back(text(OutputStream::Stdout, "ab"));
    want.push_back(record(100));
    want.push_back(text(OutputStream::Stderr, "cd"));
    EXPECT_EQ(cap.copy().segments, want) << passed;
    EXPECT_EQ(cap.take().segments, want) << passed;
  }
}

}  // namespace
}  // namespace zephrin::core
