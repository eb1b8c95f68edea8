#include "core/output/frame_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephrin::core {
namespace {

using Items = std::vector<StdoutItem>;

std::string frame(const std::string& payload) {
  return "\x1EZXQ1 " + std::to_string(payload.size()) + "\n" + payload + "\n";
}

StdoutItem text(std::string t) { return StdoutItem{StdoutItem::Text{std::move(t)}}; }
StdoutItem record(const char* json) { return StdoutItem{StdoutItem::Record{nlohmann::ordered_json::parse(json)}}; }

/// Every read's items, then the items of the end of the stream.
struct Scan {
  std::vector<Items> per_read;
  Items at_end;
};

Scan scan_reads(const std::vector<std::string>& reads) {
  FrameScanState state;
  Scan out;
  for (const auto& bytes : reads) {
    Items items;
    scan_frames(state, bytes, items);
    out.per_read.push_back(std::move(items));
  }
  finish_frames(state, out.at_end);
  return out;
}

Items all_items(const Scan& scan) {
  Items all;
  auto add = [&all](const Items& items) {
    for (const auto& item : items) {
      auto* t = std::get_if<StdoutItem::Text>(&item.value);
      auto* last = all.empty() ? nullptr : std::get_if<StdoutItem::Text>(&all.back().value);
      if (t != nullptr && last != nullptr) last->text += t->text;
      else all.push_back(item);
    }
  };
  for (const auto& items : scan.per_read) add(items);
  add(scan.at_end);
  return all;
}

TEST(FrameScan, SplitsTextAndRecordsInStreamOrder) {
  const std::string rec = R"({"kind":"dump","value":1})";
  struct Case {
    const char* name;
    std::string bytes;
    Items want;
  };
  const Case cases[] = {
      {"plain line", "hello\n", {text("hello\n")}},
      {"record alone", frame(rec), {record(rec.c_str())}},
      {"text around a record", "a\n" + frame(rec) + "b\n", {text("a\n"), record(rec.c_str()), text("b\n")}},
      {"two records back to back", frame(rec) + frame("{}"), {record(rec.c_str()), record("{}")}},
      {"empty object is a record", frame("{}"), {record("{}")}},
      {"white space around the payload", frame(" \n{\"a\":1}\t "), {record(R"({"a":1})")}},
      {"key order kept", frame(R"({"z":1,"a":2,"m":3})"), {record(R"({"z":1,"a":2,"m":3})")}},
      {"leading zeros in the length", "\x1EZXQ1 0002\n{}\n", {record("{}")}},
      {"a separator in text stays text", "x\x1Ey" + frame("{}"), {text("x\x1Ey"), record("{}")}},
      {"depth 127 is a record", frame("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}"),
       {record(("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}").c_str())}},
      {"incomplete utf-8 before a record is flushed", "\xE2\x82" + frame("{}"),
       {text("\xEF\xBF\xBD"), record("{}")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_items(scan_reads({c.bytes})), c.want) << c.name;
  }
}

TEST(FrameScan, MalformedFramesStayConsoleTextByteForByte) {
  const std::string deep = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong tag", "\x1E" "ABC1 2\n{}\n"},
      {"three capitals", "\x1E" "ABC"},
      {"lower-case tag", "\x1Ezxq1 2\n{}\n"},
      {"eleven digits", "\x1EZXQ1 00000000002\n{}\n"},
      {"length 0x20000001", "\x1EZXQ1 536870913\n{}\n"},
      {"empty length", "\x1EZXQ1 \n{}\n"},
      {"sign in the length", "\x1EZXQ1 +2\n{}\n"},
      {"array payload", frame("[1,2]")},
      {"string payload", frame("\"s\"")},
      {"null payload", frame("null")},
      {"number payload", frame("12")},
      {"two values", frame("{} {}")},
      {"broken json", frame("{\"a\":}")},
      {"missing line feed after the payload", "\x1EZXQ1 2\n{}X"},
      {"depth 128", frame(deep)},
      {"zero length", "\x1EZXQ1 0\n\n"},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.bytes + "tail\n";
    EXPECT_EQ(all_items(scan_reads({bytes})), Items{text(bytes)}) << c.name;
  }
  // Console text is decoded lossily like any other, so the bad byte shows as U+FFFD.
  EXPECT_EQ(all_items(scan_reads({frame("{\"a\":\"\xFF\"}")})),
            Items{text("\x1EZXQ1 9\n{\"a\":\"\xEF\xBF\xBD\"}\n")});
}

TEST(FrameScan, ResumesAfterTheSeparatorOfABadFrame) {
  // The bad frame's own bytes hold a good frame after its separator.
  const std::string inner = frame("{}");
  const std::string bytes = "\x1EZXQ1 " + std::to_string(inner.size()) + "\n" + inner + "X";
  EXPECT_EQ(all_items(scan_reads({bytes})),
            (Items{text("\x1EZXQ1 " + std::to_string(inner.size()) + "\n"), record("{}"), text("X")}));
}

TEST(FrameScan, AFrameSplitAtEveryByteIsOneRecordAndTextComesAtOnce) {
  const std::string before = "before \xE2\x82\xAC\n";
  const std::string rec = R"({"kind":"dump","value":[1,2,3]})";
  const std::string bytes = before + frame(rec) + "after";
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    const auto scan = scan_reads({bytes.substr(0, split), bytes.substr(split)});
    EXPECT_EQ(all_items(scan), (Items{text(before), record(rec.c_str()), text("after")})) << split;
    if (split >= before.size()) {
      // Everything before the marker is out after the first read: no partial text held back.
      ASSERT_FALSE(scan.per_read[0].empty()) << split;
      EXPECT_EQ(scan.per_read[0][0], text(before)) << split;
      const std::size_t frame_end = before.size() + frame(rec).size();
      const std::size_t want = split < frame_end ? 1 : split == frame_end ? 2 : 3;
      EXPECT_EQ(scan.per_read[0].size(), want) << split;
    }
  }
}

TEST(FrameScan, StreamEndingInsideAFrameDeliversItAsText) {
  const std::vector<std::string> partials = {"\x1E", "\x1EZX", "\x1EZXQ1 ", "\x1EZXQ1 25", "\x1EZXQ1 25\n{\"kind\"",
                                             "\x1EZXQ1 2\n{}"};
  for (const auto& partial : partials) {
    const auto scan = scan_reads({"x" + partial});
    EXPECT_EQ(scan.per_read[0], Items{text("x")}) << partial.size();
    EXPECT_EQ(scan.at_end, Items{text(partial)}) << partial.size();
  }
}

TEST(FrameScan, AHugeAnnouncedFrameWaitsThenEndsAsText) {
  FrameScanState state;
  const std::string head = "\x1EZXQ1 536870912\n{\"a\":\"";
  Items items;
  scan_frames(state, head, items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(state.buffer, head);  // kept whole, waiting
  finish_frames(state, items);
  EXPECT_EQ(items, Items{text("\x1EZXQ1 536870912\n{\"a\":\"")});
  EXPECT_TRUE(state.buffer.empty());
}

}  // namespace
}  // namespace zephrin::core
