#include "core/output/frame_scan.h"
#include "core/json/json.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

namespace zephrin::core {
namespace {

using Items = std::vector<StdoutItem>;

std::string frame(const std::string& payload) {
  return "\x1EZXQ1 " + std::to_string(payload.size()) + "\n" + payload + "\n";
}

StdoutItem text(std::string t) { return StdoutItem{StdoutItem::Text{std::move(t)}}; }
StdoutItem record(const char* json) {
  return StdoutItem{StdoutItem::Record{DumpRecord::from_json(json::Json::parse(json))}};
}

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
      {"ten digits in the length", "\x1EZXQ1 0000000002\n{}\n", {record("{}")}},
      {"white space inside strings kept", frame("{ \"a b\" : \" \\\" x \" }"), {record(R"({"a b":" \" x "})")}},
      {"a separator in text stays text", "x\x1Ey" + frame("{}"), {text("x\x1Ey"), record("{}")}},
      {"depth 127 is a record",
       frame("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}"),
       {record(("{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}").c_str())}},
      {"incomplete utf-8 before a record is flushed", "\xE2\x82" + frame("{}"), {text("\xEF\xBF\xBD"), record("{}")}},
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
      {"wrong tag",
       "\x1E"
       "ABC1 2\n{}\n"},
      {"three capitals",
       "\x1E"
       "ABC"},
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
      {"raw NUL after the object", frame(std::string("{}\0{\"a\":1}", 10))},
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
  EXPECT_EQ(all_items(scan_reads({frame("{\"a\":\"\xFF\"}")})), Items{text("\x1EZXQ1 9\n{\"a\":\"\xEF\xBF\xBD\"}\n")});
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
  const std::vector<std::string> partials = {
      "\x1E", "\x1EZX", "\x1EZXQ1 ", "\x1EZXQ1 25", "\x1EZXQ1 25\n{\"kind\"", "\x1EZXQ1 2\n{}"};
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
  EXPECT_EQ(state.waiting(), head);  // kept whole, waiting
  finish_frames(state, items);
  EXPECT_EQ(items, Items{text("\x1EZXQ1 536870912\n{\"a\":\"")});
  EXPECT_TRUE(state.waiting().empty());
}

TEST(FrameScan, ARecordKeepsTheScriptsSpellingWithoutWhiteSpace) {
  // Repeated keys, number spellings and escapes stay as written, so the text parses to the value the
  // frame held (the last of a repeated key wins, in the first one's place).
  const std::string payload = "{\"a\": 1.0E+2, \"b\": \"\\u00e9\\n\", \"a\": [ 1 , 2 ],\n \"c\": {} }";
  const Items items = all_items(scan_reads({frame(payload)}));
  ASSERT_EQ(items.size(), 1u);
  const DumpRecord& got = std::get<StdoutItem::Record>(items[0].value).record;
  EXPECT_EQ(got.json(), R"({"a":1.0E+2,"b":"\u00e9\n","a":[1,2],"c":{}})");
  EXPECT_EQ(got.size(), got.json().size());
  EXPECT_EQ(got.value(), json::Json::parse(payload));
  EXPECT_EQ(got.value().dump(), R"({"a":[1,2],"b":"é\n","c":{}})");
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Scans `bytes` in reads of `read_size`; returns the CPU seconds taken and checks that every byte
/// came out as console text.
double scan_cpu_seconds(const std::string& bytes, std::size_t read_size) {
  FrameScanState state;
  Items items;
  std::size_t text_bytes = 0;
  auto count = [&] {
    for (const auto& item : items) text_bytes += std::get<StdoutItem::Text>(item.value).text.size();
    items.clear();
  };
  const double start = thread_cpu_seconds();
  for (std::size_t at = 0; at < bytes.size(); at += read_size) {
    scan_frames(state, std::string_view(bytes).substr(at, read_size), items);
    count();
  }
  finish_frames(state, items);
  count();
  const double spent = thread_cpu_seconds() - start;
  EXPECT_EQ(text_bytes, bytes.size());
  return spent;
}

/// A false frame header placed at `at` whose frame ends at `end`.
std::string header_ending_at(std::size_t at, std::size_t end) {
  for (std::size_t digits = 1; digits <= 10; ++digits) {
    const std::size_t payload = end - at - (1 + 5 + digits + 1) - 1;
    const std::string length = std::to_string(payload);
    if (length.size() == digits) return "\x1EZXQ1 " + length + "\n";
  }
  return {};
}

TEST(FrameScan, WorkIsLinearInTheBytesReadWhateverFalseHeadersAnnounce) {
  // Frame headers at the front, each announcing a frame that spans the ones after it; none is a
  // record. Against one such header, many must cost about the same: a scan that reads a false
  // frame's payload past the next header, or moves what it keeps for every header, spends tens of
  // times as long.
  constexpr std::size_t kTotal = 64u << 20;
  constexpr std::size_t kRead = 0x4000;
  const auto build = [](std::size_t headers, bool end_together) {
    std::string bytes;
    bytes.reserve(kTotal);
    for (std::size_t k = 0; k < headers; ++k) {
      // Ending together, each payload is "{}" followed by the next header, ahead of a final line
      // feed; otherwise frame k ends k reads after the first.
      const std::size_t end = end_together ? kTotal : (k + 2) * kRead;
      bytes += header_ending_at(bytes.size(), end);
      if (end_together) bytes += "{}";
    }
    bytes.resize(kTotal - 1, 'x');
    bytes += '\n';
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"400 headers, frames ending together", build(400, true)},
      {"4000 headers, frames ending one read apart", build(4000, false)},
  };
  const double one = scan_cpu_seconds(build(1, true), kRead);
  for (const auto& c : cases) {
    ASSERT_EQ(c.bytes.size(), kTotal) << c.name;
    const double spent = scan_cpu_seconds(c.bytes, kRead);
    EXPECT_LT(spent, 3 * one + 0.1) << c.name << ": " << spent << " s against " << one << " s for one header";
  }
}

}  // namespace
}  // namespace zephrin::core
