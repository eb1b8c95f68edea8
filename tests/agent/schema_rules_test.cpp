// The schema derivation rules on small records of the test's own, where each rule shows alone.
#include <gtest/gtest.h>

#include "agent/schema/schema_rules.h"
#include "agent/schema/tool_schema.h"

namespace zephrin::agent {

namespace fixture {

// Sample records and enums get Describe specialisations, and the tests compare the JSON schema
// derived from those with text written out by hand. nullable and swap_remove are tried on literal
// JSON; tool_schema walks from a root record through its fields into the nested types. Most
// comparisons go through dump, so key order counts as much as content, and reordering a fields
// tuple changes the expected text too.
enum class Plain { one, two };
enum class Mixed { first, second, third };

struct Leaf {
  std::string text;
};
struct Branch {
  Leaf left;
  std::optional<Leaf> right;
  std::vector<Leaf> more;
};
// The alternatives are written inline under Piece's oneOf, so A and B get no entry of their own in
// $defs.
struct Piece {
  struct A {
    std::string kind;  // shadowed by the tag
    std::uint64_t size = 0;
  };
  struct B {};
  std::variant<A, B> alternatives;
};
struct Root {
  Branch branch;
  std::optional<Mixed> mixed;
  // The initialiser does not make the field optional: plain still appears in required, since its
  // description has neither defaulted() nor omitted_when_default().
  Plain plain = Plain::one;
  bool flag = false;
  bool quiet = false;
  std::vector<Piece> pieces;
  // Without u64() on its field, a 64-bit count gets the format "uint"; A::size, which has it, gets
  // "uint64".
  std::optional<std::uint64_t> big;
};
struct Bare {
  std::string only;
};

}  // namespace fixture

template <>
struct Describe<fixture::Plain> {
  static constexpr std::string_view name = "Plain";
  static constexpr std::string_view doc = "";
  // No variant has text, so both names fold into a single string enum with no oneOf.
  static constexpr std::array<EnumVariant, 2> variants{{{"one"}, {"two"}}};
};
template <>
struct Describe<fixture::Mixed> {
  static constexpr std::string_view name = "Mixed";
  static constexpr std::string_view doc = "Some documented.";
  // Mixing documented and undocumented variants gives a oneOf: the undocumented "second" comes
  // first in an enum of its own, then "first" and "third" follow, each as a const with its
  // description. The output order therefore differs from the declared one.
  static constexpr std::array<EnumVariant, 3> variants{{{"first", "The first."}, {"second"}, {"third", "The third."}}};
};
template <>
struct Describe<fixture::Leaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr std::string_view doc = "A leaf.";
  static constexpr auto fields = std::tuple{field("text", &fixture::Leaf::text)};
};
template <>
struct Describe<fixture::Branch> {
  static constexpr std::string_view name = "Branch";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("left", &fixture::Branch::left).described("Left side."),
      field("right", &fixture::Branch::right).described("Right side."),
      field("more", &fixture::Branch::more),
  };
};
template <>
struct Describe<fixture::Piece::A> {
  // The alternative's name becomes the tag value, "const": "a", so its lowercase spelling matters.
  static constexpr std::string_view name = "a";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::tuple{field("kind", &fixture::Piece::A::kind), field("size", &fixture::Piece::A::size).u64()};
};
template <>
struct Describe<fixture::Piece::B> {
  static constexpr std::string_view name = "b";
  static constexpr std::string_view doc = "Nothing inside.";
  // Even with no fields the alternative is an object, with the tag as its one required property.
  static constexpr auto fields = std::tuple{};
};
template <>
struct Describe<fixture::Piece> {
  static constexpr std::string_view name = "Piece";
  static constexpr std::string_view doc = "";
  // The tag uses the same key as A::kind. The expected object holds a single "kind", the const,
  // and not the plain string the member would give.
  static constexpr std::string_view tag = "kind";
};
template <>
struct Describe<fixture::Root> {
  static constexpr std::string_view name = "Root";
  // The root's text is left out of the schema, whereas those of Leaf and Mixed become descriptions
  // in $defs.
  static constexpr std::string_view doc = "Dropped at the root.";
  // Tuple order sets the order of properties, of required and, by first use, of $defs: branch
  // brings in Branch and then Leaf, ahead of Mixed. An optional type, defaulted() and
  // omitted_when_default() each keep a field out of required; defaulted() also writes "default":
  // false.
  static constexpr auto fields = std::tuple{
      field("branch", &fixture::Root::branch),
      field("mixed", &fixture::Root::mixed).described("Maybe mixed."),
      field("plain", &fixture::Root::plain),
      field("flag", &fixture::Root::flag).defaulted(),
      field("quiet", &fixture::Root::quiet).omitted_when_default(),
      field("pieces", &fixture::Root::pieces),
      field("big", &fixture::Root::big),
  };
};
template <>
struct Describe<fixture::Bare> {
  static constexpr std::string_view name = "Bare";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{field("only", &fixture::Bare::only)};
};

namespace {

using schema::nullable;

TEST(NullableForm, FollowsEachCaseOfTheRule) {
  // Adding null to "type" is not enough where const or enum also restricts the value, so null
  // joins the enum, and const "x" turns into enum ["x", null]. A $ref or oneOf has no type to
  // extend and is wrapped in anyOf. Inputs that accept null already come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"true", "true"},
      {"false", R"({"type":"null"})"},
      {R"({"type":"string"})", R"({"type":["string","null"]})"},
      {R"({"type":"integer","format":"uint32","minimum":0})",
       R"({"type":["integer","null"],"format":"uint32","minimum":0})"},
      {R"({"type":["string","integer"]})", R"({"type":["string","integer","null"]})"},
      {R"({"type":["string","null"]})", R"({"type":["string","null"]})"},
      {R"({"type":"null"})", R"({"type":"null"})"},
      {R"({"$ref":"#/$defs/X"})", R"({"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]})"},
      {R"({"oneOf":[{"type":"string"}]})", R"({"anyOf":[{"oneOf":[{"type":"string"}]},{"type":"null"}]})"},
      {R"({"anyOf":[{"type":"string"},{"type":["integer","null"]}]})",
       R"({"anyOf":[{"type":"string"},{"type":["integer","null"]}]})"},
      {R"({"anyOf":[{"type":"string"}],"description":"d"})",
       R"({"anyOf":[{"anyOf":[{"type":"string"}],"description":"d"},{"type":"null"}]})"},
      {R"({"type":"string","const":"x"})", R"({"type":["string","null"],"enum":["x",null]})"},
      {R"({"type":"string","enum":["a","b"]})", R"({"type":["string","null"],"enum":["a","b",null]})"},
      {R"({"enum":["a",null]})", R"({"enum":["a",null]})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(nullable(Json::parse(in)).dump(), out) << in;
}

TEST(SwapRemove, MovesTheLastKeyIntoThePlaceOfTheRemovedOne) {
  Json o = Json::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  schema::swap_remove(o, "b");
  EXPECT_EQ(o.dump(), R"({"a":1,"d":4,"c":3})");
  // By now c is the last key, because d took b's place, so nothing has to move.
  schema::swap_remove(o, "c");
  EXPECT_EQ(o.dump(), R"({"a":1,"d":4})");
  schema::swap_remove(o, "missing");
  EXPECT_EQ(o.dump(), R"({"a":1,"d":4})");
}

TEST(ToolSchema, DerivesEveryRuleFromTheDescriptions) {
  const Json s = schema::tool_schema<fixture::Root>();
  const Json expected = Json::parse(R"({
    "type": "object",
    "properties": {
      "branch": {"$ref": "#/$defs/Branch"},
      "mixed": {"anyOf": [{"$ref": "#/$defs/Mixed"}, {"type": "null"}], "description": "Maybe mixed."},
      "plain": {"$ref": "#/$defs/Plain"},
      "flag": {"type": "boolean", "default": false},
      "quiet": {"type": "boolean"},
      "pieces": {"type": "array", "items": {"$ref": "#/$defs/Piece"}},
      "big": {"type": ["integer", "null"], "format": "uint", "minimum": 0}
    },
    "required": ["branch", "plain", "pieces"],
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "$defs": {
      "Branch": {
        "type": "object",
        "properties": {
          "left": {"$ref": "#/$defs/Leaf", "description": "Left side."},
          "right": {"anyOf": [{"$ref": "#/$defs/Leaf"}, {"type": "null"}], "description": "Right side."},
          "more": {"type": "array", "items": {"$ref": "#/$defs/Leaf"}}
        },
        "required": ["left", "more"]
      },
      "Leaf": {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"], "description": "A leaf."},
      "Mixed": {
        "oneOf": [
          {"type": "string", "enum": ["second"]},
          {"type": "string", "const": "first", "description": "The first."},
          {"type": "string", "const": "third", "description": "The third."}
        ],
        "description": "Some documented."
      },
      "Plain": {"type": "string", "enum": ["one", "two"]},
      "Piece": {
        "oneOf": [
          {"type": "object",
           "properties": {"kind": {"type": "string", "const": "a"}, "size": {"type": "integer", "format": "uint64", "minimum": 0}},
           "required": ["kind", "size"]},
          {"type": "object", "properties": {"kind": {"type": "string", "const": "b"}}, "required": ["kind"],
           "description": "Nothing inside."}
        ]
      }
    }
  })");
  // Dumping the parsed text again evens out its spacing, which leaves key order and values to
  // compare.
  EXPECT_EQ(s.dump(2), expected.dump(2));
}

TEST(ToolSchema, RootWithoutTextOrDefinitionsEndsWithSchema) {
  EXPECT_EQ(
      schema::tool_schema<fixture::Bare>().dump(),
      R"({"type":"object","properties":{"only":{"type":"string"}},"required":["only"],"$schema":"https://json-schema.org/draft/2020-12/schema"})");
}

TEST(ToolSchema, EachRootHoldsItsOwnDefinitions) {
  const Json first = schema::tool_schema<fixture::Branch>();
  // If the record of definitions already written outlived the first call, this schema would lack
  // Leaf in its $defs.
  const Json second = schema::tool_schema<fixture::Branch>();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first["$defs"].size(), 1u);  // Leaf, reached three times
}

}  // namespace
}  // namespace zephrin::agent
