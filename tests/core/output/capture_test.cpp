#include "core/output/capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zephrin::core {
namespace {

using Seg = CapturedSegment;

Seg text(OutputStream s, std::string t) { return Seg{Seg::Text{s, std::move(t)}}; }
Seg record(int n) { return Seg{Seg::Record{nlohmann::ordered_json{{"n", n}}}}; }
Seg dropped(std::uint64_t lines, std::uint64_t bytes) { return Seg{Seg::Dropped{lines, bytes}}; }

std::vector<Seg> segments_of(const OutputCapture& c) { return {c.segments.begin(), c.segments.end()}; }

/// The capture's invariants, checked after every operation of a test.
void expect_invariants(const OutputCapture& c) {
  bool any_text = false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    const auto& v = c.segments[i].value;
    if (auto* t = std::get_if<Seg::Text>(&v)) {
      any_text = true;
      sum += t->text.size();
    } else if (auto* r = std::get_if<Seg::Record>(&v)) {
      sum += r->record.dump().size();
    } else {
      EXPECT_EQ(i, 0u) << "marker not first";
      EXPECT_EQ(std::get<Seg::Dropped>(v), (Seg::Dropped{c.dropped_lines, c.dropped_bytes}));
    }
  }
  EXPECT_EQ(sum, c.total_bytes);
  EXPECT_TRUE(c.total_bytes <= c.cap_bytes || !any_text);
}

TEST(OutputCapture, NewCaptureOnlyWhenEnabled) {
  EXPECT_EQ(new_output_capture(false), nullptr);
  auto c = new_output_capture(true);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cap_bytes, 209715200u);
  EXPECT_EQ(c->merge_limit, 65536u);
  EXPECT_TRUE(c->segments.empty());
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
  const Case cases[] = {
      {"65,535 bytes merges", 65535, false, Out, 1},
      {"65,536 bytes does not", 65536, false, Out, 2},
      {"other stream starts a segment", 10, false, Err, 2},
      {"text after a record starts a segment", 10, true, Out, 3},
  };
  for (const bool owned : {false, true}) {
    auto push = [owned](OutputCapture& cap, OutputStream s, std::string t) {
      if (owned) {
        capture_push_owned_text(cap, s, std::move(t));
      } else {
        capture_push_text(cap, s, std::string_view(t));
      }
    };
    for (const auto& c : cases) {
      OutputCapture cap;
      push(cap, Out, std::string(c.first_size, 'a'));
      if (c.record_between) capture_push_record(cap, nlohmann::ordered_json::object());
      push(cap, c.second_stream, "bc");
      push(cap, c.second_stream, "");  // ignored
      EXPECT_EQ(cap.segments.size(), c.want_segments) << c.name << " owned " << owned;
      EXPECT_EQ(std::get<Seg::Text>(cap.segments.back().value).stream, c.second_stream) << c.name;
      if (c.want_segments == 1) {
        EXPECT_EQ(std::get<Seg::Text>(cap.segments.back().value).text.size(), 65537u);
      }
      expect_invariants(cap);
    }
  }
  OutputCapture cap;
  capture_push_text(cap, Out, "hello\n");
  EXPECT_EQ(segments_of(cap), std::vector<Seg>{text(Out, "hello\n")});
}

TEST(OutputCapture, CapDropsOldestTextAndKeepsEveryRecordInOrder) {
  // 300 pushes of 10-byte lines into a cap of 2,000 bytes, a record every 50 lines.
  OutputCapture cap;
  cap.cap_bytes = 2000;
  cap.merge_limit = 100;
  std::uint64_t pushed_text = 0;
  int records = 0;
  for (int i = 0; i < 300; ++i) {
    capture_push_text(cap, OutputStream::Stdout, "line 0000\n");
    pushed_text += 10;
    if (i % 50 == 49) capture_push_record(cap, nlohmann::ordered_json{{"n", records++}});
    expect_invariants(cap);
  }
  EXPECT_LE(cap.total_bytes, cap.cap_bytes);
  ASSERT_FALSE(cap.segments.empty());
  EXPECT_EQ(cap.segments.front(), dropped(cap.dropped_lines, cap.dropped_bytes));
  std::uint64_t kept_text = 0;
  std::vector<Seg> kept_records;
  for (const auto& s : cap.segments) {
    if (auto* t = std::get_if<Seg::Text>(&s.value)) kept_text += t->text.size();
    if (std::holds_alternative<Seg::Record>(s.value)) kept_records.push_back(s);
  }
  EXPECT_EQ(cap.dropped_bytes + kept_text, pushed_text);
  EXPECT_EQ(cap.dropped_lines, cap.dropped_bytes / 10);  // whole lines only, one feed each
  ASSERT_EQ(kept_records.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kept_records[i], record(i));
}

TEST(OutputCapture, DroppedLinesCountATextWithoutFeedAsOne) {
  OutputCapture cap;
  cap.cap_bytes = 10;
  capture_push_text(cap, OutputStream::Stderr, "abcdefgh");
  capture_push_text(cap, OutputStream::Stdout, "a\nb\nc\n");
  EXPECT_EQ(segments_of(cap), (std::vector<Seg>{dropped(1, 8), text(OutputStream::Stdout, "a\nb\nc\n")}));
  capture_push_text(cap, OutputStream::Stderr, "xxxxxxx");
  EXPECT_EQ(segments_of(cap), (std::vector<Seg>{dropped(4, 14), text(OutputStream::Stderr, "xxxxxxx")}));
  expect_invariants(cap);
}

TEST(OutputCapture, RecordsAloneAboveTheCapLeaveNoText) {
  OutputCapture cap;
  cap.cap_bytes = 20;
  capture_push_record(cap, nlohmann::ordered_json{{"n", 0}});  // 7 bytes
  capture_push_record(cap, nlohmann::ordered_json{{"n", 1}});
  capture_push_record(cap, nlohmann::ordered_json{{"n", 2}});  // 21 > 20: marker, nothing dropped
  EXPECT_EQ(segments_of(cap), (std::vector<Seg>{dropped(0, 0), record(0), record(1), record(2)}));
  capture_push_text(cap, OutputStream::Stdout, "x");
  EXPECT_EQ(segments_of(cap), (std::vector<Seg>{dropped(1, 1), record(0), record(1), record(2)}));
  capture_push_text(cap, OutputStream::Stderr, "yy\n");
  EXPECT_EQ(segments_of(cap), (std::vector<Seg>{dropped(2, 4), record(0), record(1), record(2)}));
  expect_invariants(cap);
}

TEST(OutputCapture, RecordsPastTheirCeilingAreCountedNotKept) {
  OutputCapture cap;
  cap.cap_bytes = 10;  // ceiling: 20 bytes of records
  EXPECT_EQ(capture_record_ceiling(cap), 20u);
  for (int i = 0; i < 4; ++i) capture_push_record(cap, nlohmann::ordered_json{{"n", i}});  // 7 bytes each
  EXPECT_EQ(segments_of(cap), (std::vector<Seg>{dropped(2, 14), record(0), record(1)}));
  EXPECT_EQ(cap.record_bytes, 14u);
  expect_invariants(cap);
  cap.cap_bytes = ~std::uint64_t{0};
  EXPECT_EQ(capture_record_ceiling(cap), ~std::uint64_t{0});
}

TEST(OutputCapture, TakeMovesWhenAloneAndCopiesWhenShared) {
  auto capture = new_output_capture(true);
  capture->cap_bytes = 4;
  capture_push_text(*capture, OutputStream::Stdout, "abcdef");
  capture_push_record(*capture, nlohmann::ordered_json::object());
  const CapturedOutput want{{dropped(1, 6), Seg{Seg::Record{nlohmann::ordered_json::object()}}}, 1, 6};

  auto pump_ref = capture;  // a pump still running
  EXPECT_EQ(take_captured_output(capture), want);
  EXPECT_EQ(capture->segments.size(), 2u);  // copied, left in place
  pump_ref.reset();
  EXPECT_EQ(take_captured_output(std::move(capture)), want);
  EXPECT_EQ(take_captured_output(nullptr), CapturedOutput{});
}

}  // namespace
}  // namespace zephrin::core
