// The crates argument: its two JSON forms and what each form asks for, valid or not.
#include <gtest/gtest.h>

#include "agent/crates_arg/merge.h"
#include "agent/crates_arg/requested_crates.h"
#include "core/text/utf8.h"

namespace zephrin::agent {
namespace {

// Builds crates arguments in both forms, text and table, and checks what they turn into. The
// helper `requested` feeds an argument to requested_crates and flattens the outcome to one string,
// a rendered inline table or an error, so that valid and invalid input fit one list of cases. The
// first two tests cover the way from and to JSON; the later ones cover the reading of the crates,
// its error messages and input built to exhaust a parser. No state is shared between the tests.
CratesArg text(std::string t) { return CratesArg::of_text(std::move(t)); }
CratesArg table(const char* json) {
  CratesArg::Table entries;
  // Kept in a named local because the loop below walks references into it; a temporary would be
  // gone before the first entry was copied.
  Json parsed = Json::parse(json);
  for (auto& [k, v] : parsed.items()) entries.emplace(k, v);
  return CratesArg::of_table(std::move(entries));
}

// The requested crates as one inline table, or the error's display text.
std::string requested(const CratesArg& crates) {
  auto result = requested_crates(crates);
  // The prefix keeps the two outcomes apart: a rendered table begins with a brace, so a case that
  // expects a table cannot be met by an error. An empty table renders as a pair of braces with two
  // spaces between.
  if (!result) return "ERROR " + result.error().display();
  return render_toml_inline(*result);
}

TEST(CratesArgFromJson, TakesAStringOrAnObjectOnly) {
  // Null means that no argument was given and yields an empty optional, while the empty string on
  // the next line is an argument whose text is empty. Neither is an error.
  EXPECT_EQ(CratesArg::from_json(Json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(CratesArg::from_json(Json("")).value(), text(""));
  // The null under "Beta" is accepted at this stage. It is refused only when the crates are
  // requested, where the message can name the crate.
  auto object = CratesArg::from_json(Json::parse(R"({"zeta": "1", "alpha": {"version": "2"}, "Beta": null})"));
  // Two layers are checked before both are dereferenced: the conversion succeeded, and it found an
  // argument.
  ASSERT_TRUE(object.has_value() && object->has_value());
  std::vector<std::string> names;
  for (const auto& [name, value] : std::get<CratesArg::Table>((*object)->value)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "zeta"}));  // byte order, not arrival order
  // Covers the remaining JSON kinds. An array is refused even when it holds nothing but crate
  // names.
  for (const char* other : {"5", "true", "false", "[]", "[\"rand\"]", "1.5"}) {
    EXPECT_EQ(CratesArg::from_json(Json::parse(other)).error(),
              "data did not match any variant of untagged enum CratesArg")
        << other;
  }
}

TEST(CratesArgToJson, GivesBackTheFormTheClientSent) {
  EXPECT_EQ(CratesArg::to_json(text("rand = \"0.8\"")), Json("rand = \"0.8\""));
  // The keys come back sorted at both levels, "a" before "b" and "features" before "version", and
  // the empty features list is kept and not dropped.
  EXPECT_EQ(CratesArg::to_json(table(R"({"b": {"version": "1", "features": []}, "a": "2"})")).dump(),
            R"({"a":"2","b":{"version":"1","features":[]}})");
}

TEST(RequestedCrates, ReadsEachFormAsThePartsSay) {
  // A `[dependencies]` table wins over keys beside it, so csv is left out where it stands above
  // that header. Without such a table the top-level keys are the crates, so a lone
  // `[dev-dependencies]` is read as a crate of that name. In the output crates are sorted by byte
  // ("2d", "Serde-JSON", "my_crate"), while inside a crate `version` leads and the other keys
  // follow sorted. The integer 9223372036854775807 is the largest signed 64-bit value and passes;
  // one more is an error.
  const std::pair<CratesArg, std::string> cases[] = {
      // nothing asked
      {text(""), "{  }"},
      {text(" \n\t\u3000"), "{  }"},
      {text("{}"), "{  }"},
      {table("{}"), "{  }"},
      // the text forms
      {text("rand = \"0.8\"\nitertools = { version = \"0.13\", features = [\"use_std\"] }"),
       R"({ itertools = { version = "0.13", features = ["use_std"] }, rand = "0.8" })"},
      {text("  { rand = \"0.8\", csv = \"1\" }  "), R"({ csv = "1", rand = "0.8" })"},
      {text("{ rand = \"0.8\" }\ncsv = \"1\""), R"({ rand = "0.8" })"},
      {text("[package]\nname = \"x\"\n[dependencies]\nrand = \"0.8\"\n[dev-dependencies]\ncsv = \"1\""),
       R"({ rand = "0.8" })"},
      {text("csv = \"1\"\n[dependencies]\nrand = \"0.8\""), R"({ rand = "0.8" })"},
      {text("[dev-dependencies]\ncsv = \"1\""), R"({ dev-dependencies = { csv = "1" } })"},
      {text("dependencies = \"x\"\nrand = \"0.8\""), R"({ rand = "0.8" })"},
      // TOML 1.1: inline tables over several lines with a trailing comma, \e and \xHH
      {text("rand = {\n  version = \"0.8\", # small\n  features = [\"small_rng\"],\n}"),
       R"({ rand = { version = "0.8", features = ["small_rng"] } })"},
      {text("{ rand = \"0.8\", }"), R"({ rand = "0.8" })"},
      {text("{\n  rand = \"0.8\",\n  csv = \"1\"\n}"), R"({ csv = "1", rand = "0.8" })"},
      {text("rand = { version = \"0.8\", registry = \"\\e\\x41\" }"),
       R"({ rand = { version = "0.8", registry = "\u001BA" } })"},
      // the object form, same result as the text form
      {table(R"({"itertools": {"version": "0.13", "features": ["use_std"]}})"),
       R"({ itertools = { version = "0.13", features = ["use_std"] } })"},
      {text("itertools = { version = \"0.13\", features = [\"use_std\"] }"),
       R"({ itertools = { version = "0.13", features = ["use_std"] } })"},
      {table(R"({"big": {"version": "1", "n": 9223372036854775807, "f": 1.5, "neg": -3, "b": false}})"),
       R"({ big = { version = "1", b = false, f = 1.5, n = 9223372036854775807, neg = -3 } })"},
      // names
      {table(R"({"my_crate": "1", "Serde-JSON": "1", "2d": "1"})"),
       R"({ 2d = "1", Serde-JSON = "1", my_crate = "1" })"},
      {table(R"({"ränd": "1"})"), "ERROR invalid arguments for crates: 'ränd' is not a crate name"},
      {table(R"({"a.b": "1"})"), "ERROR invalid arguments for crates: 'a.b' is not a crate name"},
      {table(R"({"": "1"})"), "ERROR invalid arguments for crates: '' is not a crate name"},
      {text("\"two words\" = \"1\""), "ERROR invalid arguments for crates: 'two words' is not a crate name"},
      // kinds
      {text("rand = 0.8"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got float"},
      {text("rand = 1979-05-27"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got datetime"},
      {text("rand = 07:32:00"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got datetime"},
      {text("rand = 07:32"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got datetime"},
      {text("rand = [\"0.8\"]"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got array"},
      {text("rand = 8"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got integer"},
      {text("rand = true"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got boolean"},
      {table(R"({"rand": 8})"),
       "ERROR invalid arguments for crates: crate 'rand': expected a version string or a table, got integer"},
      // conversion of the object form comes first, before names and kinds
      {table(R"({"rand": null})"),
       "ERROR invalid arguments for crates: crate 'rand': invalid type: null, expected any valid TOML value (use a "
       "version string or a table)"},
      {table(R"({"rand": {"version": "0.8", "path": null}})"),
       "ERROR invalid arguments for crates: crate 'rand': invalid type: null, expected any valid TOML value (use a "
       "version string or a table)"},
      {table(R"({"two words": null})"),
       "ERROR invalid arguments for crates: crate 'two words': invalid type: null, expected any valid TOML value (use "
       "a version string or a table)"},
      {table(R"({"zeta": 1, "two words": "1"})"),
       "ERROR invalid arguments for crates: 'two words' is not a crate name"},
      {table(R"({"big": {"n": 9223372036854775808}})"),
       "ERROR invalid arguments for crates: crate 'big': u64 value was too large (use a version string or a table)"},
  };
  for (const auto& [crates, expected] : cases)
    EXPECT_EQ(requested(crates), expected) << CratesArg::to_json(crates).dump();
}

// The samples include a key given twice, which is an error and not a case of the last one winning,
// a byte that is not UTF-8, bare keys with characters TOML does not allow there, and a hexadecimal
// float.
TEST(RequestedCrates, ReportsTheTomlReadersMessageAlone) {
  // The last four are not TOML 1.1 either, though toml++'s unreleased features would read them.
  for (const char* bad : {"rand =", "{ rand = \"0.8\"", "rand = \"0.8\"\nrand = \"0.9\"", "\xff = 1", "a+b = \"1\"",
                          "ränd = \"1\"", "rand = { version = \"1\", ü = 1 }", "rand = 0x1p3"}) {
    const std::string error = requested(text(bad));
    EXPECT_TRUE(error.starts_with("ERROR invalid arguments for crates: not valid TOML: ")) << error;
    // The reader's position is left out of the message, while the size check below makes sure that
    // some explanation still follows the prefix.
    EXPECT_EQ(error.find("line 1"), std::string::npos) << error;
    EXPECT_GT(error.size(), std::string_view("ERROR invalid arguments for crates: not valid TOML: ").size()) << error;
  }
}

TEST(RequestedCrates, HostileValuesEndInAnErrorNotACrash) {
  // Nesting far beyond any dependency table, in both forms.
  std::string deep_text = "rand = " + std::string(20000, '[') + std::string(20000, ']');
  EXPECT_TRUE(requested(text(deep_text)).starts_with("ERROR invalid arguments for crates: not valid TOML: "));
  Json deep = "1";
  // Wraps the value from the inside out, so after the last turn the string "1" sits inside 20000
  // arrays. Each level is moved into the next; copying would repeat the whole nest on every turn.
  for (int i = 0; i < 20000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  CratesArg::Table entries;
  entries.emplace("rand", std::move(deep));
  // The object form never passes through the TOML reader, so the conversion needs its own depth
  // limit: 20000 levels are refused at 128, and the message names the crate.
  EXPECT_EQ(
      requested(CratesArg::of_table(std::move(entries))),
      "ERROR invalid arguments for crates: crate 'rand': nested deeper than 128 levels (use a version string or a "
      "table)");
  // A name that is not UTF-8 is quoted as valid text.
  const std::string error = requested(CratesArg::of_table({{"a\xff", Json("1")}}));
  // The byte 0xff becomes the three bytes ef bf bd, which are U+FFFD, the replacement character.
  // The message can then travel in JSON, which has to be valid UTF-8.
  EXPECT_EQ(error, "ERROR invalid arguments for crates: 'a\xef\xbf\xbd' is not a crate name");
  EXPECT_TRUE(core::is_valid_utf8(error));
}

}  // namespace
}  // namespace zephrin::agent
