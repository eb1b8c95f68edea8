/*
 * Checks the JSON readers for two kinds of data: answers from the crates.io web API and the
 * records kept in the cache. The API readers are lenient, filling defaults for absent fields and
 * skipping unknown keys, while the cache readers demand more fields and full-length arrays. Cache
 * records are also written with the matching writers and read back, so both sides must agree on
 * key names, order and escaping. Failures are compared as exact text, position included.
 */
#include "registry/record_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "registry/record_writers.h"

namespace zephrin::registry {
namespace {

// Leaves the other fields at their defaults, so comparing against it shows that a reader set
// nothing but the name.
RawCrate named(std::string name) {
  RawCrate c;
  c.name = std::move(name);
  return c;
}

// A successful read becomes a fixed marker, so an unexpected success shows as a text mismatch and
// `error()` is not called on a result that holds a value.
template <class T>
std::string error_of(const Result<T, std::string>& r) {
  return r ? std::string("(read)") : r.error();
}

// The column shows where reading stopped. `not json` fails at column 2, because `n` opens the
// literal `null` and `o` does not continue it. An absent `crates` is noticed at the closing brace,
// column 20 in the first case.
TEST(RecordReaders, WebApiAnswersGiveTheirExactTexts) {
  // The number cases separate two failures: 1.5 has the wrong type for a u64, while -1 and
  // 18446744073709551616, one above the largest u64, are integers out of range.
  struct Case {
    std::string json;
    std::string error;
  };
  // The search answer.
  const Case search[] = {
      {R"({"meta":{"total":3}})", "missing field `crates` at line 1 column 20"},
      {R"("crates")", "invalid type: string \"crates\", expected struct RawSearch at line 1 column 8"},
      {R"({"crates":[],"crates":[]})", "duplicate field `crates` at line 1 column 21"},
      {R"({"crates":[{"downloads":1}]})", "missing field `name` at line 1 column 26"},
      {R"({"crates":[{"name":"a","downloads":null}]})", "invalid type: null, expected u64 at line 1 column 39"},
      {R"({"crates":[{"name":"a","exact_match":null}]})", "invalid type: null, expected a boolean at line 1 column 41"},
      {R"({"crates":[{"name":"a","downloads":1.5}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 38"},
      {R"({"crates":[{"name":"a","downloads":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 37"},
      {R"({"crates":[{"name":"a","downloads":18446744073709551616}]})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 55"},
      {R"({"crates":["serde"]})", "invalid type: string \"serde\", expected struct RawCrate at line 1 column 18"},
      {R"({"crates":[[]]})", "invalid length 0, expected struct RawCrate with 12 elements at line 1 column 13"},
      {R"({"crates":[],"meta":null})", "invalid type: null, expected struct RawMeta at line 1 column 24"},
      {R"({"crates":[]} x)", "trailing characters at line 1 column 15"},
      {"not json", "expected ident at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // `meta` may be left out, but a null in its place is an error, and the same holds for
  // `downloads` and `exact_match`.
  for (const auto& c : search) EXPECT_EQ(error_of(read_raw_search(c.json)), c.error) << c.json;

  // The single-crate answer.
  const Case one[] = {
      {R"({"crate":{"name":"a"},"crate":1})", "duplicate field `crate` at line 1 column 29"},
      {R"({"versions":[]})", "missing field `crate` at line 1 column 15"},
      {R"([])", "invalid length 0, expected struct RawCrateResponse with 1 element at line 1 column 2"},
  };
  // The repeated `crate` is reported at the end of its key, column 29, before the wrongly typed
  // value 1 is looked at.
  for (const auto& c : one) EXPECT_EQ(error_of(read_raw_crate_response(c.json)), c.error) << c.json;
}

TEST(RecordReaders, WebApiAnswersReadWithTheirDefaults) {
  auto empty = read_raw_search(R"({"crates":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->crates.empty());
  EXPECT_EQ(empty->meta.total, 0u);

  // Only the name: the version fields, description, recent count, links and time absent.
  auto only_name = read_raw_crate(R"({"name":"a"})");
  ASSERT_TRUE(only_name) << only_name.error();
  // Comparing the whole record also covers fields that are not named here.
  EXPECT_EQ(*only_name, named("a"));
  // For these optional fields null means the same as leaving the key out.
  auto nulls = read_raw_crate(R"({"name":"a","recent_downloads":null,"description":null,"homepage":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(*nulls, named("a"));
  // In the array form the name comes first, and the array may stop after it.
  auto array_form = read_raw_crate(R"(["a"])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(*array_form, named("a"));

  // Unknown keys are skipped whatever they hold, deeply nested ones included.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  // The skipped value sits inside an object, an array and an object, so nesting reaches 103
  // levels, still under the limit of 128.
  auto full =
      read_raw_crate_response(R"({"versions":[{"x":)" + deep + R"(}],"crate":{"name":"serde","max_version":"1.0.1",
    "downloads":5,"recent_downloads":2,"exact_match":true,"extra":{"a":[1,2,{"b":null}]}},"keywords":[]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->crate.name, "serde");
  EXPECT_EQ(full->crate.max_version, "1.0.1");
  EXPECT_EQ(full->crate.downloads, 5u);
  EXPECT_EQ(full->crate.recent_downloads, 2u);
  EXPECT_TRUE(full->crate.exact_match);

  // An empty array is enough for `meta` because its total has a default, unlike a crate, which
  // needs a name.
  auto meta_array = read_raw_search(R"({"crates":[],"meta":[]})");
  ASSERT_TRUE(meta_array) << meta_array.error();
  EXPECT_EQ(meta_array->meta.total, 0u);
}

TEST(RecordReaders, HostileAnswersFailCleanly) {
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  // The reader gives up once nesting passes 128 levels, so a million brackets cannot exhaust the
  // stack. This message carries no position.
  EXPECT_EQ(error_of(read_raw_search(deep)), "recursion limit exceeded (more than 128 levels)");
  // The limit also holds inside a value that is merely being skipped.
  EXPECT_EQ(error_of(read_raw_search(R"({"crates":[],"x":)" + deep + "}")),
            "recursion limit exceeded (more than 128 levels)");
  // The byte 0xFF cannot occur in UTF-8. It stands in an ordinary literal because raw strings do
  // not interpret escapes.
  EXPECT_FALSE(read_raw_search(R"({"crates":[{"name":")"
                               "\xFF"
                               R"("}]})"));
  // JSON does not allow a bare control character in a string. The zero byte is added as a counted
  // string, since a C string would end at it.
  EXPECT_FALSE(read_raw_search(std::string(R"({"crates":[{"name":"a)") + std::string(1, '\0') + R"("}]})"));
}

TEST(RecordReaders, CacheRecordsRoundTripWithEveryKeyWritten) {
  const CrateSummary bare{"tiny",       "0.1.0",      std::nullopt, 0,    std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt, false};
  std::string bare_json;
  write_json(bare_json, bare);
  // Absent values are written as null rather than left out, so the key set stays the same for each
  // summary.
  EXPECT_EQ(bare_json,
            R"({"name":"tiny","newest_version":"0.1.0","description":null,"downloads":0,"recent_downloads":null,)"
            R"("documentation":null,"repository":null,"homepage":null,"updated_at":null,"exact_match":false})");
  EXPECT_EQ(read_crate_summary(bare_json), bare);

  // The description holds quotes, a line break and a three-byte UTF-8 character, so the round trip
  // exercises escaping as well as plain text.
  const CrateSummary full{"serde",
                          "1.0.210",
                          "A \"generic\" framework\n\xE2\x9C\x93",
                          123,
                          45,
                          "https://docs",
                          "https://repo",
                          "https://home",
                          "2024-09-01T00:00:00Z",
                          true};
  std::string full_json;
  write_json(full_json, full);
  EXPECT_EQ(read_crate_summary(full_json), full);

  const SearchResults empty{};
  std::string empty_json;
  write_json(empty_json, empty);
  EXPECT_EQ(empty_json, R"({"crates":[],"total":0})");
  EXPECT_EQ(read_search_results(empty_json), empty);
  const SearchResults two{{bare, full}, 2};
  std::string two_json;
  write_json(two_json, two);
  EXPECT_EQ(read_search_results(two_json), two);

  // The features are listed out of order on purpose: the written text has them sorted by name,
  // which keeps the output the same for equal records.
  const VersionInfo v{"1.0.0",   true,         {{"std", {"alloc"}}, {"default", {"std"}}, {"alloc", {}}},
                      {"serde"}, std::nullopt, std::nullopt};
  std::string v_json;
  write_json(v_json, std::vector<VersionInfo>{v});
  EXPECT_EQ(v_json, R"([{"num":"1.0.0","yanked":true,"features":{"alloc":[],"default":["std"],"std":["alloc"]},)"
                    R"("optional_deps":["serde"],"rust_version":null,"created_at":null}])");
  EXPECT_EQ(read_version_list(v_json), std::vector<VersionInfo>{v});
}

TEST(RecordReaders, CacheRecordsAreStrict) {
  struct Case {
    std::string json;
    std::string error;
  };
  // The first case leaves out nullable keys such as `description` too, yet only `exact_match` is
  // reported, so nullable keys may be absent in an object. An array has no such freedom: 9 or 11
  // values fail where 10 are expected.
  const Case summaries[] = {
      {R"({"name":"a","newest_version":"1","downloads":1})", "missing field `exact_match` at line 1 column 47"},
      {R"({"name":"a","exact_match":true})", "missing field `newest_version` at line 1 column 31"},
      {R"(["a","1",null,1,null,null,null,null,null])",
       "invalid length 9, expected struct CrateSummary with 10 elements at line 1 column 41"},
      {R"(["a","1",null,1,null,null,null,null,null,false,1])",
       "invalid length 11, expected struct CrateSummary with 10 elements at line 1 column 48"},
  };
  for (const auto& c : summaries) EXPECT_EQ(error_of(read_crate_summary(c.json)), c.error) << c.json;

  // The later list wins for a repeated feature name, and the two nullable keys at the end are left
  // out.
  auto twice = read_version_list(R"([{"num":"1","yanked":false,"features":{"a":["x"],"a":["y"]},"optional_deps":[]}])");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->at(0).features, (FeatureMap{{"a", {"y"}}}));
  EXPECT_EQ(error_of(read_version_list(R"([{"num":"1","yanked":false,"features":{"a":[1]},"optional_deps":[]}])")),
            "invalid type: integer `1`, expected a string at line 1 column 45");
  // Five values lack just `created_at`. The object form could omit it, the array form may not.
  EXPECT_EQ(error_of(read_version_list(R"([["1",false,{},[],null]])")),
            "invalid length 5, expected struct VersionInfo with 6 elements at line 1 column 23");
}

}  // namespace
}  // namespace zephrin::registry
