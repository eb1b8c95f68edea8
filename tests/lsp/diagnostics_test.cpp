/*
 * Checks how a diagnostic that the language server reports against the wrapper document is carried
 * back to the user's script. The tests build small wrappers with known text, hand
 * to_script_diagnostic an LSP entry in JSON and compare level, code, spans and child notes.
 * Positions go in counted from 0, in bytes or UTF-16 units, and come out counted from 1, so many
 * cases turn on where a multi-byte character or a line's end lies. Two further tests cover
 * external_byte_position, which reads other files from disk, and the reading of the message that
 * carries the entries.
 */
#include "lsp/diagnostics.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/lsp/lsp_test_support.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "lsp/protocol_records.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::lsp {
namespace {

using test::text_of;

// The key is the path inside this URI. Related information whose URI leads to the key is mapped
// through the wrapper instead of being taken as another file.
const std::string kUri = "file:///w/s.rs";
const std::string kKey = "/w/s.rs";

/// A wrapper with a prelude line and three script lines.
WrapperDocument document(bool utf16 = false) {
  return build_wrapper_document(3, utf16, text_of("// prelude\nlet \xC3\xA9 = 1;\nabc\nfn f() {}\n"));
}

Json range_json(int l1, int c1, int l2, int c2) {
  // Doubled braces are fmt's escape for a literal brace; the single pairs take the four numbers.
  return Json::parse(
      fmt::format(R"({{"start":{{"line":{},"character":{}}},"end":{{"line":{},"character":{}}}}})", l1, c1, l2, c2));
}

Json entry(Json range, std::string_view extra = "") {
  // The extra text is spliced in as raw JSON behind the message, so it must be empty or begin with
  // a comma.
  Json e = Json::parse(std::string(R"({"message":"m")") + std::string(extra) + "}");
  e["range"] = std::move(range);
  return e;
}

TEST(ToScriptDiagnostic, MapsLevelsCodesAndRanges) {
  const auto doc = document();
  struct Case {
    std::string name;
    Json entry;
    std::optional<core::Severity> level;  // none: the entry is skipped
    std::optional<std::string> code = std::nullopt;
  };
  // Severities 0 and 7 fall back to Error, as a missing one does, while 300 and -1 drop the whole
  // entry. In the same way a boolean code loses only the code, but a numeric source drops the
  // entry. The array form goes by position, with the severity at index 1 and the message at index
  // 4, and five elements instead of six are refused.
  const Case cases[] = {
      {"severity 1", entry(range_json(1, 0, 1, 3), R"(,"severity":1)"), core::Severity::Error},
      {"severity 2", entry(range_json(1, 0, 1, 3), R"(,"severity":2)"), core::Severity::Warning},
      {"severity 3", entry(range_json(1, 0, 1, 3), R"(,"severity":3)"), core::Severity::Note},
      {"severity 4", entry(range_json(1, 0, 1, 3), R"(,"severity":4)"), core::Severity::Help},
      {"severity 0", entry(range_json(1, 0, 1, 3), R"(,"severity":0)"), core::Severity::Error},
      {"severity 7", entry(range_json(1, 0, 1, 3), R"(,"severity":7)"), core::Severity::Error},
      {"no severity", entry(range_json(1, 0, 1, 3)), core::Severity::Error},
      {"severity 300", entry(range_json(1, 0, 1, 3), R"(,"severity":300)"), std::nullopt},
      {"severity -1", entry(range_json(1, 0, 1, 3), R"(,"severity":-1)"), std::nullopt},
      {"source a number", entry(range_json(1, 0, 1, 3), R"(,"source":5)"), std::nullopt},
      {"numeric code", entry(range_json(1, 0, 1, 3), R"(,"code":123)"), core::Severity::Error, "123"},
      {"string code", entry(range_json(1, 0, 1, 3), R"(,"code":"E0425")"), core::Severity::Error, "E0425"},
      {"boolean code", entry(range_json(1, 0, 1, 3), R"(,"code":true)"), core::Severity::Error},
      {"unknown key", entry(range_json(1, 0, 1, 3), R"(,"tags":[1])"), core::Severity::Error},
      {"on the prelude", entry(range_json(0, 0, 0, 3)), std::nullopt},
      {"below the script", entry(range_json(4, 0, 4, 1)), std::nullopt},
      {"no message", Json::parse(R"({"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":1}}})"),
       std::nullopt},
      {"array form", Json::array({range_json(1, 0, 1, 3), 2, nullptr, nullptr, "m", nullptr}), core::Severity::Warning},
      {"array too short", Json::array({range_json(1, 0, 1, 3), 2, nullptr, nullptr, "m"}), std::nullopt},
      {"not a record", Json("text"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = to_script_diagnostic(c.entry, doc, kKey);
    // Presence has to agree first: past the next line both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(result.has_value(), c.level.has_value()) << c.name;
    if (!result) continue;
    EXPECT_EQ(result->level, *c.level) << c.name;
    // Compared in the cases without a code too, so a boolean code must come back as none.
    EXPECT_EQ(result->code, c.code) << c.name;
    EXPECT_EQ(result->source, core::DiagnosticSource::RustAnalyzer);
    EXPECT_EQ(result->message, "m");
    EXPECT_FALSE(result->rendered);
    EXPECT_FALSE(result->generated);
  }
}

TEST(ToScriptDiagnostic, SpansCountCharactersFromOne) {
  const auto doc = document();
  struct Case {
    Json range;
    std::uint32_t line_start, col_start, line_end, col_end;
  };
  // In the second case byte 6 follows é, and the five characters of "let é" stand before it, so
  // the end is column 6. In the third, "abc" ends at byte 3, so 5 is cut to 3 and gives column 4.
  // The last script line has nine characters, which puts its end at column 10.
  const Case cases[] = {
      {range_json(0, 0, 1, 4), 1, 1, 1, 5},   // starts on the prelude: from the script's first column
      {range_json(1, 5, 1, 6), 1, 5, 1, 6},   // byte 5 lies inside é (bytes 4-5): its column 5
      {range_json(2, 0, 2, 5), 2, 1, 2, 4},   // to_script_range holds the end to the line
      {range_json(3, 1, 9, 0), 3, 2, 3, 10},  // runs past the script: the end of its last line
      {range_json(2, 2, 2, 1), 2, 3, 2, 3},   // end before start: one point
  };
  for (const auto& c : cases) {
    const auto result = to_script_diagnostic(entry(c.range), doc, kKey);
    ASSERT_TRUE(result) << c.range.dump();
    ASSERT_EQ(result->spans.size(), 1u);
    const auto& s = result->spans[0];
    EXPECT_EQ(std::tie(s.line_start, s.col_start, s.line_end, s.col_end),
              std::tie(c.line_start, c.col_start, c.line_end, c.col_end))
        << c.range.dump();
    EXPECT_TRUE(s.primary);
    // A span without a file lies in the script itself; one in another file carries that file's
    // path.
    EXPECT_FALSE(s.file);
  }
  // A byte column past a line's end counts one column per byte: 3 characters + 2 + 1.
  const auto span = script_span(Range{{1, 0}, {1, 5}}, doc);
  EXPECT_EQ(span.col_end, 6u);
  EXPECT_EQ(script_span(Range{{1, 0}, {1, 0}}, doc).col_start, 1u);
}

// Script lines "  #![deny(x)]", "#![doc = "\xC3\xA9"]" and "fn main() {}": both attributes stand in
// front of the prelude, their own lines blank.
WrapperDocument document_with_attributes(bool utf16) {
  WrapperSource source{text_of("#![deny(x)] #![doc = \"\xC3\xA9\"] use p;\n\n\nfn main() {}\n"), 3, 0, false};
  source.leading_attributes = {
      {.line = 1, .column = 2, .bin_column = 0, .bin_char_column = 0, .bytes = 11, .chars = 11},
      {.line = 2, .column = 0, .bin_column = 12, .bin_char_column = 12, .bytes = 14, .chars = 13}};
  return make_wrapper_document(source, utf16);
}

TEST(ToScriptDiagnostic, ALeadingAttributeIsReportedAtItsOwnLine) {
  struct Case {
    bool utf16;
    Json range;
    std::optional<std::array<std::uint32_t, 4>> span;  // line and column of start and end, from 1
  };
  // In the first case column 3 lies 3 into an attribute that starts at script column 2, and 2 + 3
  // + 1 = 6. In the second, byte 22 is 10 into its attribute, so column 11, and byte 26 is its
  // end, 13 characters in, so column 14. UTF-16 unit 25 is the same end. A range may reach an
  // attribute's end but must stay within that one attribute.
  const Case cases[] = {
      {false, range_json(0, 3, 0, 10), std::array<std::uint32_t, 4>{1, 6, 1, 13}},
      {false, range_json(0, 22, 0, 26), std::array<std::uint32_t, 4>{2, 11, 2, 14}},
      {true, range_json(0, 22, 0, 25), std::array<std::uint32_t, 4>{2, 11, 2, 14}},
      {false, range_json(0, 27, 0, 30), std::nullopt},  // the prelude's own text
      {false, range_json(0, 3, 0, 20), std::nullopt},   // from one attribute into the next
  };
  for (const auto& c : cases) {
    const auto result = to_script_diagnostic(entry(c.range), document_with_attributes(c.utf16), kKey);
    ASSERT_EQ(result.has_value(), c.span.has_value()) << c.range.dump();
    if (!result) continue;
    ASSERT_EQ(result->spans.size(), 1u);
    const auto& s = result->spans[0];
    EXPECT_EQ((std::array{s.line_start, s.col_start, s.line_end, s.col_end}), *c.span) << c.range.dump();
  }
}

TEST(ToScriptDiagnostic, RelatedInformationBecomesNotes) {
  test::TempDir dir;
  const auto other = dir / "other.rs";
  test::write_file(other, "x\n\xF0\x9F\x98\x80yz\n");  // line 1: U+1F600 (2 units, 4 bytes), y, z
  Json e = entry(range_json(1, 0, 1, 1));
  auto related = [](std::string uri, Json range, std::string message) {
    Json r = Json::object();
    r["location"]["uri"] = std::move(uri);
    r["location"]["range"] = std::move(range);
    r["message"] = std::move(message);
    return r;
  };
  // The first two locations can be resolved. The other two cannot, but must still become notes
  // that keep their place in the list and have no span.
  e["relatedInformation"] = Json::array({
      related(kUri, range_json(2, 0, 2, 2), "same file"),
      related("file://" + other.string(), range_json(1, 2, 1, 3), "other file"),
      related("untitled:1", range_json(1, 0, 1, 1), "not a file"),
      related(kUri, range_json(0, 0, 0, 1), "same file, on the prelude"),
  });
  for (bool utf16 : {false, true}) {
    const auto result = to_script_diagnostic(e, document(utf16), kKey);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->children.size(), 4u);
    const auto& same = result->children[0];
    EXPECT_EQ(same.level, core::Severity::Note);
    EXPECT_EQ(same.message, "same file");
    ASSERT_EQ(same.spans.size(), 1u);
    EXPECT_EQ(std::tie(same.spans[0].line_start, same.spans[0].col_start, same.spans[0].col_end),
              std::make_tuple(2u, 1u, 3u));
    const auto& far = result->children[1];
    ASSERT_EQ(far.spans.size(), 1u);
    EXPECT_EQ(far.spans[0].file, other.string());
    EXPECT_EQ(far.spans[0].line_start, 2u);
    // UTF-16 unit 2 is y, after the 4 bytes of the pair: byte 4, column 5; in UTF-8 unit 2 stays.
    EXPECT_EQ(far.spans[0].col_start, utf16 ? 5u : 3u) << utf16;
    EXPECT_EQ(far.spans[0].col_end, utf16 ? 6u : 4u) << utf16;
    EXPECT_TRUE(result->children[2].spans.empty());
    EXPECT_TRUE(result->children[3].spans.empty());
  }
}

TEST(ExternalBytePosition, ReadsOnlyRegularFilesItCanDecode) {
  test::TempDir dir;
  const auto file = dir / "a.rs";
  test::write_file(file, "\xC3\xA9\xC3\xA9x\r\nlast");
  // Two UTF-16 units are the two é, each of two bytes, hence byte 4.
  EXPECT_EQ(external_byte_position(file, 0, 2, true), (Position{0, 4}));
  // The text "ééx" is 3 units and 5 bytes; the 6 units beyond it count as one byte each, so 5 + 6
  // = 11.
  EXPECT_EQ(external_byte_position(file, 0, 9, true), (Position{0, 11}));  // overflow past the end is kept
  EXPECT_EQ(external_byte_position(file, 1, 2, true), (Position{1, 2}));
  // From here on there is nothing to convert or nothing to convert it with, and the position comes
  // back as it was given.
  EXPECT_EQ(external_byte_position(file, 5, 2, true), (Position{5, 2}));  // no such line
  EXPECT_EQ(external_byte_position(file, 0, 2, false), (Position{0, 2}));
  EXPECT_EQ(external_byte_position(dir / "missing.rs", 0, 2, true), (Position{0, 2}));
  EXPECT_EQ(external_byte_position(dir.path(), 0, 2, true), (Position{0, 2}));   // a folder
  EXPECT_EQ(external_byte_position("/dev/zero", 0, 2, true), (Position{0, 2}));  // a device is never read
  const auto fifo = dir / "fifo";
  // Nobody opens the write end, so a blocking open of this FIFO for reading would wait for ever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(external_byte_position(fifo, 0, 2, true), (Position{0, 2}));  // and a FIFO does not hang
}

TEST(PublishDiagnosticsRecord, ReadsBothFormsAndNamesWhatIsWrong) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // Entries of the diagnostics array are not judged at this stage, so [1,"x"] reads. The version
  // may be absent or null but must otherwise fit a signed 64-bit integer, which 2^64 - 1 does not.
  // The array form takes exactly three elements, and too few and too many give different texts.
  const Case cases[] = {
      {R"({"uri":"u","diagnostics":[1,"x"]})", ""},
      {R"({"uri":"u","version":null,"diagnostics":[]})", ""},
      {R"(["u", 3, []])", ""},
      {R"({"diagnostics":[]})", "missing field `uri`"},
      {R"({"uri":"u"})", "missing field `diagnostics`"},
      {R"({"uri":"u","version":1.5,"diagnostics":[]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"uri":"u","version":18446744073709551615,"diagnostics":[]})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"("text")", "invalid type: string \"text\", expected struct PublishDiagnostics"},
      {R"(["u", 3])", "invalid length 2, expected struct PublishDiagnostics with 3 elements"},
      {R"(["u", 3, [], 4])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    const auto read = read_publish_diagnostics(Json::parse(c.json));
    if (c.error.empty()) EXPECT_TRUE(read) << c.json << ": " << read.error();
    else EXPECT_EQ(read ? std::string("read") : read.error(), c.error) << c.json;
  }
  // A range needs both ends. Its array form is start, then end, each as line, then character.
  EXPECT_FALSE(Range::from_json(Json::parse(R"({"start":{"line":1,"character":2}})")));
  EXPECT_EQ(Range::from_json(Json::parse(R"([[1,2],[3,4]])")), (Range{{1, 2}, {3, 4}}));
}

}  // namespace
}  // namespace zephrin::lsp
