// Merging requested crates into a script's header: the cases that matter one by one, then generated
// scripts and crates whose merged header must read back with the project's own header parser.
#include <gtest/gtest.h>

#include "tests/agent/crates_table.h"

#include <fmt/format.h>

#include <random>

#include "agent/crates_arg/merge.h"
#include "agent/crates_arg/requested_crates.h"
#include "core/script/header.h"
#include "core/toml/toml_writer.h"

namespace zephrin::agent {
namespace {

using test::crates_table;

// A failed merge is reported here and an empty MergedScript returned, so the caller's own checks
// still run. The error text is built only when the expectation fails, because error() has no
// meaning on a success.
MergedScript merged(std::string code, const std::optional<CratesArg>& crates) {
  auto result = merge_crates_into_header(std::move(code), crates);
  EXPECT_TRUE(result.has_value()) << result.error().display();
  return result.value_or(MergedScript{});
}

TEST(MergeCrates, ReplacesTheHeaderWithOneCargoBlock) {
  struct Case {
    const char* what;
    std::string code;
    std::optional<CratesArg> crates;
    // The two numbers after the code are the header lines of the merged script and those of the
    // submitted one, in that order; shift_line_references takes the same pair.
    MergedScript expected;
  };
  // Six header lines: the shebang, two doc lines and a cargo block of three that names no
  // dependencies.
  const std::string block_6 = "#!/usr/bin/env zephrin\n//! A tool.\n//!\n//! ```cargo\n//! [package]\n//! ```\n";
  // A merge writes a fresh block of three fixed lines plus one per dependency, sorted by name, so
  // "serde-json" comes before "serde_json". Comments, doc lines and the shebang are dropped.
  // Without a crate to add, the code comes back untouched with equal counts, and an unreadable
  // header counts as no lines.
  const Case cases[] = {
      {"no header",
       "fn main() {}\n",
       crates_table(R"({"rand": "0.8"})"),
       {"//! ```cargo\n//! [dependencies]\n//! rand = \"0.8\"\n//! ```\nfn main() {}\n", 4, 0}},
      {"entries rewritten, a requested crate replaces an old one",
       "//! ```cargo\n//! [dependencies]\n//! rand = \"0.7\"\n//! csv = '1'   # comment\n//! ```\nuse rand::Rng;\n",
       crates_table(R"({"rand": {"version": "0.8", "features": ["small_rng"]}})"),
       {"//! ```cargo\n//! [dependencies]\n//! csv = \"1\"\n//! rand = { version = \"0.8\", features = [\"small_rng\"] "
        "}\n"
        "//! ```\nuse rand::Rng;\n",
        5, 5}},
      {"names differing by _ and - stay apart",
       "//! ```cargo\n//! [dependencies]\n//! serde_json = \"1\"\n//! ```\n",
       crates_table(R"({"serde-json": "1"})"),
       {"//! ```cargo\n//! [dependencies]\n//! serde-json = \"1\"\n//! serde_json = \"1\"\n//! ```\n", 5, 4}},
      {"shebang, doc lines and a block without dependencies all go",
       block_6 + "let x = 1;\n",
       crates_table(R"({"csv": "1"})"),
       {"//! ```cargo\n//! [dependencies]\n//! csv = \"1\"\n//! ```\nlet x = 1;\n", 4, 6}},
      {"only header lines, the last without a line feed",
       "//! ```cargo\n//! ```",
       crates_table(R"({"csv": "1"})"),
       {"//! ```cargo\n//! [dependencies]\n//! csv = \"1\"\n//! ```\n", 4, 2}},
      {"the rest keeps its own line ends",
       "//! doc\r\nlet a = 1;\r\nlet b = 2;",
       crates_table(R"({"csv": "1"})"),
       {"//! ```cargo\n//! [dependencies]\n//! csv = \"1\"\n//! ```\nlet a = 1;\r\nlet b = 2;", 4, 1}},
      {"no crates argument", block_6 + "x", std::nullopt, {block_6 + "x", 6, 6}},
      {"an empty request", block_6 + "x", crates_table("{}"), {block_6 + "x", 6, 6}},
      {"blank text", "let x = 1;", CratesArg::of_text(" \n "), {"let x = 1;", 0, 0}},
      {"unreadable header without crates passes through",
       "//! ```cargo\nfn main() {}\n",
       std::nullopt,
       {"//! ```cargo\nfn main() {}\n", 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(merged(c.code, c.crates), c.expected) << c.what;
}

TEST(MergeCrates, RefusesAnUnreadableHeaderWhenCratesAreAsked) {
  // The same kind of unclosed block passes through when no crates are given. Here the old
  // dependencies must be known to build the union, so the merge has to stop.
  auto result =
      merge_crates_into_header("//! ```cargo\n//! [dependencies]\nfn main() {}\n", crates_table(R"({"rand": "1"})"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ToolError::failed("script header: line 1: the ```cargo block in the header is not closed"));
  // The script has no header to object to, so this refusal comes from the requested name alone and
  // is reported as an invalid argument.
  auto bad_crates = merge_crates_into_header("fn main() {}\n", crates_table(R"({"a b": "1"})"));
  ASSERT_FALSE(bad_crates.has_value());
  EXPECT_EQ(bad_crates.error(), ToolError::invalid_arguments("crates", "'a b' is not a crate name"));
}

// Fault: a requested value with a line feed or another control character used to be written as a
// multi-line string, which ended the `//!` line inside the value.
TEST(MergeCrates, ControlCharactersInAValueKeepItOnOneLine) {
  // The raw string holds JSON escapes, so after parsing the path has a real line feed, a 0x01
  // byte, a carriage return and a tab. Written raw, the line feed would leave the rest of the
  // value on a line without its comment marker.
  const MergedScript m = merged(
      "fn main() {}\n", crates_table(R"({"rand": {"version": "1", "path": "a\nb\u0001\r\tc", "x": "\"\"\"'''\\"}})"));
  EXPECT_EQ(m.code,
            "//! ```cargo\n//! [dependencies]\n//! rand = { version = \"1\", path = \"a\\nb\\u0001\\r\\tc\", x = "
            "\"\\\"\\\"\\\"'''\\\\\" }\n//! ```\nfn main() {}\n");
  EXPECT_EQ(m.header_lines, 4u);
  auto header = core::parse_script_header(m.code);
  ASSERT_TRUE(header.has_value()) << header.error().text();
  // Counting the parsed lines shows that the value did not spill over: the fence, the table
  // heading, one entry and the closing fence.
  EXPECT_EQ(header->header_lines.size(), 4u);
  EXPECT_EQ(header->dependencies["rand"]["path"].value<std::string>(), "a\nb\x01\r\tc");
}

// Fault: an old dependency name that the old header had to quote was written bare.
TEST(MergeCrates, OldNamesThatNeedQuotesStayQuoted) {
  // In TOML a bare odd.name would mean a table "odd" with a key "name", and an empty key has no
  // bare form, so both must keep their quotes to remain the same dependencies.
  const MergedScript m =
      merged("//! ```cargo\n//! [dependencies]\n//! \"odd.name\" = \"1\"\n//! \"\" = \"2\"\n//! ```\n",
             crates_table(R"({"rand": "1"})"));
  EXPECT_EQ(
      m.code,
      "//! ```cargo\n//! [dependencies]\n//! \"\" = \"2\"\n//! \"odd.name\" = \"1\"\n//! rand = \"1\"\n//! ```\n");
  auto header = core::parse_script_header(m.code);
  ASSERT_TRUE(header.has_value()) << header.error().text();
  EXPECT_EQ(header->dependencies.size(), 3u);
}

TEST(RenderTomlInline, WritesEachValueOnOneLine) {
  // The left side is a TOML document, the right side the text expected for its value. Plain
  // strings use double quotes; a double quote or backslash moves them to single quotes; a single
  // quote as well leads to the triple forms, and what no raw form can hold is escaped. Tables put
  // "version" first and sort the other keys.
  const std::pair<const char*, const char*> cases[] = {
      {R"(v = "plain")", R"("plain")"},
      {R"(v = 'C:\Projects\tool')", R"('C:\Projects\tool')"},
      {R"(v = "say \"hi\"")", R"('say "hi"')"},
      {R"(v = "it's \"x\"")", R"("""it's "x"""")"},
      {R"(v = "it's \"x\" \\")", R"('''it's "x" \''')"},
      {R"(v = "'''\"\"\"\\")", R"("'''\"\"\"\\")"},
      {R"(v = "tab\there")", "\"tab\there\""},
      {R"(v = "del\u007F")", R"("del\u007F")"},
      {R"(v = "é ✓")", R"("é ✓")"},
      {"v = 0xFF", "255"},
      {"v = -17", "-17"},
      {"v = 1.0", "1.0"},
      {"v = 1e300", "1e+300"},
      {"v = -0.0", "-0.0"},
      {"v = nan", "nan"},
      {"v = -inf", "-inf"},
      {"v = true", "true"},
      {"v = 1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
      {"v = 1979-05-27", "1979-05-27"},
      {"v = []", "[]"},
      {"v = [1, [2, 'a'], {}]", R"([1, [2, "a"], {  }])"},
      {"v = {}", "{  }"},
      {R"(v = { "it's \"x\"" = 1, "a\nb" = 2 })", R"({ "a\nb" = 2, "it's \"x\"" = 1 })"},
      {R"(v = { path = "../x", optional = true, version = "1", "a.b" = 1, "" = 2, "q\"" = 3 })",
       R"({ version = "1", "" = 2, "a.b" = 1, optional = true, path = "../x", 'q"' = 3 })"},
      {R"(v = { "a\\b" = 1, "it's" = 2 })", R"({ 'a\b' = 1, "it's" = 2 })"},
  };
  for (const auto& [toml_text, expected] : cases) {
    toml::parse_result doc = toml::parse(toml_text);
    ASSERT_TRUE(doc) << toml_text << ": " << doc.error().description();
    // Every document in the table defines "v", which is what allows the result of get() to be
    // dereferenced unchecked.
    const std::string line = render_toml_inline(*doc.table().get("v"));
    EXPECT_EQ(line, expected) << toml_text;
    // What is written reads back as the same value.
    toml::parse_result back = toml::parse("v = " + line);
    ASSERT_TRUE(back) << line << ": " << back.error().description();
    // Under the IEEE rules a NaN is not equal to itself, so for that case only the written text
    // and its parsing are checked.
    if (std::string_view(toml_text).find("nan") == std::string_view::npos) {
      EXPECT_EQ(back.table(), doc.table()) << line;
    }
  }
}

// TOML holds no bytes that are not UTF-8: a header line shows them as U+FFFD rather than fail.
TEST(RenderTomlInline, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
  // The byte 0xFF cannot occur in UTF-8. It becomes the three bytes EF BF BD, and the choice of
  // quotes still follows the rest of the value: the double quote in the path leads to single
  // quotes.
  toml::table table;
  table.insert("path", "a\xff\"b");
  table.insert("version", "1\xfe");
  EXPECT_EQ(render_toml_inline(table), "{ version = \"1\xef\xbf\xbd\", path = 'a\xef\xbf\xbd\"b' }");
  // U+FFFD is not allowed in a bare key, so the replaced key has to be quoted.
  EXPECT_EQ(core::toml_key("k\xff", core::TomlLayout::HeaderLine).value_or(""), "\"k\xef\xbf\xbd\"");
  // With both kinds of quote in it the key is escaped within double quotes, because TOML has no
  // multi-line form for keys.
  EXPECT_EQ(core::toml_key("k\xff'\"", core::TomlLayout::HeaderLine).value_or(""), "\"k\xef\xbf\xbd'\\\"\"");
}

TEST(ShiftLineReferences, MovesReferencesBackToTheSubmittedLines) {
  struct Case {
    std::uint32_t header, original;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {4, 0, "at script.rs:5:3", "at script.rs:1:3"},
      {4, 0, "script.rs:12:1 and script.rs:4:9", "script.rs:8:1 and script.rs:1:9"},
      {4, 6, "script.rs:7 script.rs:3", "script.rs:9 script.rs:1"},
      {4, 6, "script.rs:0 script.rs:4294967296 script.rs:4294967295", "script.rs:1 script.rs:1 script.rs:4294967295"},
      {4, 0, "main.rs:9 script.rs: script.rs:x script.rsx:9 myscript.rs:9",
       "main.rs:9 script.rs: script.rs:x script.rsx:9 myscript.rs:5"},
      {4, 0, "script.rs:script.rs:9", "script.rs:script.rs:5"},
      {5, 5, "script.rs:9", "script.rs:9"},
      {0, 3, "script.rs:2", "script.rs:5"},
  };
  for (const Case& c : cases) EXPECT_EQ(shift_line_references(c.header, c.original, c.text), c.expected) << c.text;
}

// Generated scripts and crates: the merged header always reads back, names the union of the old and
// the requested dependencies, and spans exactly the lines the merge reports.
class MergeProperty {
 public:
  // The standard fixes the sequence of this generator for a given seed, so the seed printed by a
  // failing check is enough to produce the same script again.
  explicit MergeProperty(unsigned seed) : rng_(seed) {}

  // Joins up to seven pieces, so the text may be empty. The pieces aim at what a TOML writer can
  // get wrong: quotes, triple quotes, backslashes, control characters, and the header's own
  // marker.
  std::string text() {
    static const std::vector<std::string> pieces = {"a",  "Z",  "0",    " ",    "\"", "'",  "\\",     "\n",
                                                    "\r", "\t", "\x01", "\x7f", "é",  "✓",  "\"\"\"", "'''",
                                                    "#",  "=",  "{",    "]",    ",",  "//!"};
    std::string out;
    for (int n = pick(8); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  }
  // Gives one to six characters that are letters, digits, "_" or "-", so the result can serve as a
  // requested crate name, which text() cannot promise.
  std::string name() {
    static const std::string chars = "abcXYZ019_-";
    std::string out;
    for (int n = 1 + pick(6); n > 0; --n) out += chars[pick(chars.size())];
    return out;
  }
  Json value(int depth) {
    // Beyond depth 2 only the four scalar cases remain, which ends the recursion. The default
    // takes both 5 and 6, so tables come up twice as often as arrays.
    switch (pick(depth > 2 ? 4 : 7)) {
      case 0: return text();
      // The generator yields 32 unsigned bits; taking away 2^31 spreads them from -2147483648 to
      // 2147483647.
      case 1: return static_cast<std::int64_t>(rng_()) - (1ll << 31);
      case 2: return pick(2) == 1;
      // Eighths are exact in binary, and whole results such as 8 / 8.0 = 1.0 exercise floats that
      // look like integers.
      case 3: return pick(1000) / 8.0;
      case 4: {
        Json a = Json::array();
        for (int n = pick(3); n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json t = Json::object();
        if (pick(2)) t["version"] = text();
        // A key drawn twice overwrites its first value, so the table may end up with fewer entries
        // than were drawn.
        for (int n = pick(3); n > 0; --n) t[pick(2) ? name() : text()] = value(depth + 1);
        return t;
      }
    }
  }
  // A requested crate: a version text or a dependency table.
  Json crate_value() {
    if (pick(2)) return text();
    // value(2) can also return a scalar or an array. Neither describes a crate, so it is replaced
    // by a table with only a version.
    Json t = value(2);
    return t.is_object() ? t : Json{{"version", text()}};
  }
  // Returns 0 to n - 1, so n must not be zero.
  int pick(std::size_t n) { return static_cast<int>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

// TOML text of the test's own, always in the escaped basic form, so the old header does not come
// from the writer under test.
std::string quoted(const std::string& s) {
  // JSON's escapes for quotes, backslashes and control characters are valid in a TOML basic string
  // too. Only 0x7F differs: the dump leaves it raw while TOML forbids that, so the loop below
  // escapes it. The replacement contains no 0x7F, which lets the search go on from the same place.
  std::string out = Json(s).dump();
  for (std::size_t at = out.find('\x7f'); at != std::string::npos; at = out.find('\x7f', at))
    out.replace(at, 1, "\\u007F");
  return out;
}
std::string plain_toml(const Json& v) {
  if (v.is_string()) return quoted(v.get<std::string>());
  // Seventeen significant digits bring a double back exactly. A value such as 5.0 prints as "5",
  // which TOML would read as an integer, so ".0" is added when there is neither a point nor an
  // exponent.
  if (v.is_number_float())
    return fmt::format("{:.17g}", v.get<double>()).find_first_of(".e") == std::string::npos
               ? fmt::format("{:.17g}.0", v.get<double>())
               : fmt::format("{:.17g}", v.get<double>());
  if (v.is_array()) {
    std::string out = "[";
    // The output starts as one bracket, so a length above 1 means an element is already there and
    // needs a comma before the next.
    for (const Json& e : v) out += (out.size() > 1 ? ", " : "") + plain_toml(e);
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    for (auto it = v.begin(); it != v.end(); ++it)
      out += (out.size() > 1 ? ", " : " ") + quoted(it.key()) + " = " + plain_toml(it.value());
    return out + " }";
  }
  // Integers and booleans are spelled alike in JSON and TOML.
  return v.dump();
}

// A header as a user may have written it: a shebang, doc lines, and a cargo block whose
// dependency names may need quotes. `deps_out` receives what it names.
std::string old_header(MergeProperty& gen, toml::table& deps_out) {
  std::string text;
  if (gen.pick(3) == 0) text += "#!/usr/bin/env zephrin\n";
  if (gen.pick(2)) text += "//! A script.\n";
  // One header in four has no cargo block; deps_out then stays empty, matching what the parser
  // finds.
  if (gen.pick(4) == 0) return text;
  text += "//! ```cargo\n//! [package]\n//! edition = \"2021\"\n//! [dependencies]\n";
  for (int n = gen.pick(4); n > 0; --n) {
    const std::string name = gen.pick(3) ? gen.name() : gen.text();
    // A name drawn twice is skipped, since TOML refuses a table that defines a key twice.
    if (deps_out.contains(name)) continue;
    const Json value = gen.crate_value();
    text += "//! " + quoted(name) + " = " + plain_toml(value) + "\n";
    auto one = requested_crates(CratesArg::of_table({{"x", value}}));
    deps_out.insert_or_assign(name, *one->get("x"));
  }
  text += "//! ```\n";
  return text;
}

TEST(MergeCrates, PropertyMergedHeaderReadsBackAsTheUnion) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    MergeProperty gen(seed);
    toml::table expected;
    std::string code = old_header(gen, expected);
    auto old = core::parse_script_header(code);
    ASSERT_TRUE(old.has_value()) << "seed " << seed << ": " << old.error().text() << "\n" << code;
    // The old header is checked against the expectation before the merge, so that a mismatch
    // further down points at the merge and not at the generator.
    ASSERT_EQ(old->dependencies, expected) << "seed " << seed;
    // The "//!" line comes after a line of code, so it belongs to the body and must survive, as
    // must the mixed line ends.
    const std::string body = gen.pick(2) ? "let x = 1;\r\n//! not header\nprintln!(\"{x}\");" : "";
    code += body;

    CratesArg::Table asked;
    // At least one crate is requested, so the header is always rewritten and the line count below
    // holds for every seed.
    for (int n = 1 + gen.pick(4); n > 0; --n) asked.emplace(gen.name(), gen.crate_value());
    for (const auto& [name, value] : asked) {
      auto one = requested_crates(CratesArg::of_table({{"x", value}}));
      ASSERT_TRUE(one.has_value()) << one.error().display();
      // A requested crate replaces an old one of the same name, which makes this the union with
      // the request winning.
      expected.insert_or_assign(name, *one->get("x"));
    }

    const MergedScript m = merged(code, CratesArg::of_table(asked));
    auto header = core::parse_script_header(m.code);
    ASSERT_TRUE(header.has_value()) << "seed " << seed << ": " << header.error().text() << "\n" << m.code;
    EXPECT_EQ(header->header_lines.size(), m.header_lines) << "seed " << seed << "\n" << m.code;
    // The fence, the [dependencies] heading and the closing fence make three lines, and each
    // dependency takes exactly one: two old and one new crate give 6. A value broken over two
    // lines would show up here.
    EXPECT_EQ(m.header_lines, expected.size() + 3) << "seed " << seed;
    EXPECT_EQ(m.original_header_lines, old->header_lines.size()) << "seed " << seed;
    EXPECT_EQ(header->dependencies, expected) << "seed " << seed << "\n" << m.code;
    EXPECT_TRUE(m.code.ends_with(body)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zephrin::agent
