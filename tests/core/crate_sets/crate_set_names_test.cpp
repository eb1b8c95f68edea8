// Set names, bin names, the TOML writer and the warm test: the pure parts of crate sets.
#include "core/crate_sets/crate_sets.h"

#include <gtest/gtest.h>

#include <set>

#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

// Checks how script names, toolchain, edition and dependency tables become bin names, set names,
// paths and manifest lines, and when a set counts as warm. The tests are mostly tables of cases
// run in a loop, with parse_table turning TOML text into the tables that the naming and writing
// functions take. What the writer produces goes through the same parser again, so both its exact
// text and its meaning are held. Only the warm marker test writes files.
toml::table parse_table(std::string_view text) {
  auto parsed = toml::parse(text);
  EXPECT_TRUE(parsed) << parsed.error().description();
  // A failed parse is recorded above and the test goes on with an empty table, so the caller's own
  // checks fail too instead of reading a missing value.
  return parsed ? std::move(parsed).table() : toml::table{};
}

TEST(BinSafeName, MapsTextToLowerCaseLettersDigitsAndUnderscores) {
  // It holds 62 characters, and the case below takes the first 60. The expected name stops after
  // 48: the 26 capitals in lower case, then a to v.
  const std::string sixty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Run-1.rs", "run_1_rs"},
      {"", "x"},
      {sixty.substr(0, 60), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv"},
      {"caf\xc3\xa9", "caf_"},                   // one non-ASCII letter, one underscore
      {"\xe2\x82\xac\xf0\x9f\x98\x80!", "___"},  // three- and four-byte characters count once each
      {"a\xff"
       "b",
       "a_b"},  // a byte that is not UTF-8 counts as one character
      {"my script/../x", "my_script____x"},
      {"_warm", "_warm"},
  };
  for (const auto& c : cases) EXPECT_EQ(bin_safe_name(c.input), c.expected) << c.input;

  // The limit counts characters, not bytes.
  std::string accents;
  // 50 accented letters are 100 bytes. A limit on bytes would leave 24 underscores, while a limit
  // on characters leaves 48.
  for (int i = 0; i < 50; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(bin_safe_name(accents), std::string(48, '_'));
  EXPECT_EQ(bin_safe_name(std::string(100, 'Q')).size(), 48u);

  // The prefix is added to the mapped name, so an empty script name gives "s_" and the fallback
  // "x".
  EXPECT_EQ(script_bin_name("Run-1.rs"), "s_run_1_rs");
  EXPECT_EQ(script_bin_name(""), "s_x");
  EXPECT_EQ(crate_set_bin_path("/h/work/abc", "s_demo"), fs::path("/h/work/abc/src/bin/s_demo.rs"));
  EXPECT_EQ(kWarmBinSource.size(), 43u);
}

TEST(CrateSetName, IsAStableFunctionOfToolchainEditionAndTheWholeTable) {
  const toml::table base_deps = parse_table(R"(
    serde = { version = "1", features = ["derive"] }
    zephrin-dump = { path = "/h/dump/0123456789abcdef" }
    rand = "0.8"
  )");
  const CrateSetKey base{"stable", "2024", base_deps};

  // An entry whose key is already in the base table replaces it, as with rand; a new key such as
  // itoa is added beside the others.
  auto with_deps = [&](std::string_view extra) {
    CrateSetKey key = base;
    for (auto&& [k, v] : parse_table(extra)) key.dependencies.insert_or_assign(k, v);
    return key;
  };
  auto with = [&](std::string toolchain, std::string edition) {
    CrateSetKey key = base;
    key.toolchain = std::move(toolchain);
    key.edition = std::move(edition);
    return key;
  };
  // Each variant departs from the base in one place. Some mean the same to cargo, such as rand =
  // "0.8" and rand = { version = "0.8" }, yet they need different names because the name follows
  // the table as written.
  const CrateSetKey variants[] = {
      with("beta", "2024"),
      with("stable ", "2024"),  // stored values are not trimmed
      with("stable", "2021"),
      with_deps(R"(rand = "0.9")"),
      with_deps(R"(rand = 8)"),  // an integer is not the text "8"
      with_deps(R"(rand = { version = "0.8" })"),
      with_deps(R"(itoa = "1")"),
      with_deps(R"(serde = { version = "1", features = ["derive", "rc"] })"),
      with_deps(R"(zephrin-dump = { path = "/h/dump/fedcba9876543210" })"),
  };

  auto base_name = crate_set_name(base);
  ASSERT_TRUE(base_name) << base_name.error().text();
  EXPECT_EQ(base_name->size(), 16u);
  EXPECT_EQ(base_name->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(crate_set_name(base).value_or(""), *base_name) << "same key, same name";

  // The set starts with the base name, so insert fails when a variant repeats either that name or
  // the name of an earlier variant. The nine variants and the base must give ten names.
  std::set<std::string> names{*base_name};
  for (const auto& key : variants) {
    auto name = crate_set_name(key);
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_TRUE(names.insert(*name).second) << "a changed key kept a name it shares: " << *name;
  }

  // Entries written in another order and as a sub-table are the same table.
  CrateSetKey reordered{"stable", "2024", parse_table(R"(
    rand = "0.8"
    [zephrin-dump]
    path = "/h/dump/0123456789abcdef"
    [serde]
    features = ["derive"]
    version = "1"
  )")};
  EXPECT_EQ(crate_set_name(reordered).value_or(""), *base_name);
}

TEST(CrateSetName, FailsWhenTheTableCannotBeWritten) {
  // Texts that are not UTF-8 cannot be TOML; two such tables must not share a name.
  CrateSetKey a{"stable", "2024", toml::table{{"x", "\xff"}}};
  CrateSetKey b{"stable", "2024", toml::table{{"x", "\xfe"}}};
  EXPECT_FALSE(crate_set_name(a));
  EXPECT_FALSE(crate_set_name(b));
  // The same rule holds for a key, here with a value that could be written.
  toml::table bad_key;
  bad_key.insert("bad\xff", "1");
  EXPECT_FALSE(crate_set_name(CrateSetKey{"stable", "2024", bad_key}));
}

TEST(DependencyLines, QuoteKeysThatAreNotBareAndEscapeEveryText) {
  // The left side is TOML source in a raw string, so its escapes are read by the parser; the right
  // side is the exact line expected. For version = "1\"\n[x]" the value holds a real line feed,
  // which must be written as \n again, or [x] would start a line of its own and read as a table
  // header. Keys come out sorted, which is why features stands before version.
  struct Case {
    std::string_view toml_entry;
    std::string_view line;
  } cases[] = {
      {R"(plain_name-2 = "1")", "plain_name-2 = \"1\"\n"},
      {R"("my crate" = "1")", "\"my crate\" = \"1\"\n"},
      {R"("" = "1")", "\"\" = \"1\"\n"},
      {R"("caf\u00e9" = "1")", "\"caf\xc3\xa9\" = \"1\"\n"},
      {R"(a = { version = "1\"\n[x]", features = [] })", "a = { features = [], version = \"1\\\"\\n[x]\" }\n"},
      {R"(a = { path = 'C:\dir\"q' })", "a = { path = \"C:\\\\dir\\\\\\\"q\" }\n"},
      {R"(a = "tab\there\u0001\u007f")", "a = \"tab\\there\\u0001\\u007F\"\n"},
      {R"(a = { b = { c = [1, 2.5, true, 1e300, -0.0] } })", "a = { b = { c = [1, 2.5, true, 1e+300, -0.0] } }\n"},
      {R"(a = {})", "a = {}\n"},
      {R"(a = [{ x = 1 }, []])", "a = [{ x = 1 }, []]\n"},
      {R"(a = 3.0)", "a = 3.0\n"},
      {R"(a = 1979-05-27T07:32:00Z)", "a = 1979-05-27T07:32:00Z\n"},
      {R"(a = [07:32:00, 1979-05-27T07:32:00.5-07:00, 1979-05-27T07:32:00, 1979-05-27])",
       "a = [07:32:00, 1979-05-27T07:32:00.5-07:00, 1979-05-27T07:32:00, 1979-05-27]\n"},
      // A manifest escapes what a header line would rather put in single quotes.
      {R"("a\"b\\c" = 'say "hi"')", "\"a\\\"b\\\\c\" = \"say \\\"hi\\\"\"\n"},
      {R"(a = { version = "1", path = "it's \"x\"" })", "a = { path = \"it's \\\"x\\\"\", version = \"1\" }\n"},
  };
  for (const auto& c : cases) {
    const toml::table table = parse_table(c.toml_entry);
    auto lines = render_dependency_lines(table);
    ASSERT_TRUE(lines) << c.toml_entry << ": " << lines.error().text();
    EXPECT_EQ(*lines, c.line) << c.toml_entry;
    // Whatever the layout, a reader must get the same table back.
    EXPECT_EQ(parse_table(*lines), table) << c.toml_entry;
  }
}

TEST(DependencyLines, AnUnwritableValueNamesItsEntry) {
  // The bad byte sits one level down, under path, but the error has to name the outer entry, the
  // one a user would look for.
  toml::table table{{"good", "1"}, {"broken", toml::table{{"path", "/tmp/\xff"}}}};
  auto lines = render_dependency_lines(table);
  ASSERT_FALSE(lines);
  EXPECT_NE(lines.error().text().find("dependency \"broken\""), std::string::npos) << lines.error().text();
}

TEST(DependencyNames, ListTheTableInOrderWithoutTheDumpCrate) {
  const toml::table table = parse_table(R"(
    zephrin-dump = { path = "/d" }
    serde = "1"
    anyhow = "1"
    zzz = "1"
  )");
  // The result follows the table's sorted keys and not the order of the text, where serde stands
  // before anyhow.
  EXPECT_EQ(dependency_names(table), (std::vector<std::string>{"anyhow", "serde", "zzz"}));
  EXPECT_TRUE(dependency_names(toml::table{}).empty());
}

TEST(WarmMarker, CountsOnlyTheExactHashOfTheCurrentManifest) {
  const std::string manifest = "[package]\nname = \"a\"\n";
  const std::string hash = short_hash(manifest);
  struct Case {
    const char* what;
    std::optional<std::string> manifest;
    std::optional<std::string> dev_marker;
    std::optional<std::string> release_marker;
    // Only the dev answer is spelled out. The release answer is taken from whether a release
    // marker was written, so a release marker added to this table must hold the matching hash.
    bool dev_warm;
  } cases[] = {
      {"no marker", manifest, std::nullopt, std::nullopt, false},
      {"matching marker", manifest, hash, std::nullopt, true},
      {"marker with a trailing line feed", manifest, hash + "\n", std::nullopt, false},
      {"marker of an older manifest", manifest, short_hash("[package]\n"), std::nullopt, false},
      {"only the release profile is warm", manifest, std::nullopt, hash, false},
      {"empty marker", manifest, "", std::nullopt, false},
      {"missing manifest counts as empty text", std::nullopt, short_hash(""), std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's markers from warming the next.
    test::TempDir dir;
    if (c.manifest) test::write_file(dir / "Cargo.toml", *c.manifest);
    if (c.dev_marker) test::write_file(dir / ".warm-dev", *c.dev_marker);
    if (c.release_marker) test::write_file(dir / ".warm-release", *c.release_marker);
    EXPECT_EQ(is_crate_set_warm(dir.path(), "dev"), c.dev_warm) << c.what;
    EXPECT_EQ(is_crate_set_warm(dir.path(), "release"), c.release_marker.has_value()) << c.what;
  }
  EXPECT_EQ(warm_marker_path("/h/work/abc", "dev"), fs::path("/h/work/abc/.warm-dev"));
  EXPECT_EQ(warm_marker_path("/h/work/abc", "release"), fs::path("/h/work/abc/.warm-release"));
  // A missing manifest counts as empty text, but here there is no marker either, so the set is
  // cold.
  EXPECT_FALSE(is_crate_set_warm("/nonexistent/zephrin/set", "dev"));
}

}  // namespace
}  // namespace zephrin::core
