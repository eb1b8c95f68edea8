/*
 * Runs chunks of bytes through decode_output_chunk, which returns the text that is complete so far
 * and leaves an unfinished UTF-8 sequence in a tail string the caller hands back with the next
 * chunk. One test checks a table of outputs chunk by chunk, the other cuts one mixed string at
 * every offset. Both end with flush_output_tail, which turns leftover bytes into a replacement
 * character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/output/output_decode.h"

namespace zephrin::core {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// The loop indexes `chunks` and `outputs` together, so both need the same length; a chunk that
// yields nothing still needs an empty entry.
struct DecodeCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> outputs;  // one per chunk
  std::string tail_after;            // what waits after the last chunk
  std::string flushed;               // the tail decoded on its own
};

TEST(DecodeOutputChunk, DecodesIncrementallyAndReplacesEachBadSequenceOnce) {
  // A bad sequence ends at the first byte that cannot continue it. In E2 28 A1, 28 cannot follow
  // E2, so the result is U+FFFD, "(", U+FFFD. In ED A0 80, A0 is not allowed after ED, so each of
  // the three bytes is replaced.
  const DecodeCase cases[] = {
      {"ascii", {"hello\n"}, {"hello\n"}, "", ""},
      {"euro split after two bytes", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, "", ""},
      {"euro split after one byte",
       {"a\xE2",
        "\x82\xAC"
        "b"},
       {"a",
        "\xE2\x82\xAC"
        "b"},
       "",
       ""},
      {"four-byte split three ways", {"\xF0\x9F", "\x98", "\x80!"}, {"", "", "\xF0\x9F\x98\x80!"}, "", ""},
      {"lone FF", {"\xFF"}, {kFffd}, "", ""},
      {"lone continuation byte", {"a\x80z"}, {"a" + kFffd + "z"}, "", ""},
      {"bad byte after a lead is one replacement", {"\xE2\x28\xA1"}, {kFffd + "(" + kFffd}, "", ""},
      {"surrogate", {"\xED\xA0\x80"}, {kFffd + kFffd + kFffd}, "", ""},
      {"overlong", {"\xC0\xAF"}, {kFffd + kFffd}, "", ""},
      {"incomplete then a bad byte", {"\xE2\x82", "x"}, {"", kFffd + "x"}, "", ""},
      {"NUL bytes pass", {std::string("a\0b", 3)}, {std::string("a\0b", 3)}, "", ""},
      {"incomplete at the end waits", {"ok\xE2\x82"}, {"ok"}, "\xE2\x82", kFffd},
      {"incomplete four-byte lead waits", {"\xF0"}, {""}, "\xF0", kFffd},
  };
  for (const auto& c : cases) {
    std::string tail;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(decode_output_chunk(tail, c.chunks[i]), c.outputs[i]) << c.name << " chunk " << i;
    }
    EXPECT_EQ(tail, c.tail_after) << c.name;
    EXPECT_EQ(flush_output_tail(tail), c.flushed) << c.name;
    EXPECT_TRUE(tail.empty()) << c.name;
  }
}

TEST(DecodeOutputChunk, AnyChunkingGivesTheSameTextAsOneChunk) {
  const std::string bytes = "a\xE2\x82\xAC\xFF\xF0\x9F\x98\x80\xC3\xA9\xE2\x82z\xED\xA0\x80";
  std::string whole_tail;
  const std::string whole = decode_output_chunk(whole_tail, bytes) + flush_output_tail(whole_tail);
  // Both ends are included, so an empty first or second chunk is covered too. At split 2 the first
  // call returns "a" and keeps E2, which the second call completes with 82 AC.
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    std::string tail;
    std::string got = decode_output_chunk(tail, bytes.substr(0, split));
    got += decode_output_chunk(tail, bytes.substr(split));
    got += flush_output_tail(tail);
    EXPECT_EQ(got, whole) << "split at " << split;
  }
}

}  // namespace
}  // namespace zephrin::core
