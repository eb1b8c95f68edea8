// The TOML reader of headers and crates: TOML 1.1, no more and no less.
#include "core/toml/toml_read.h"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

namespace zephrin::core {
namespace {

/// A TOML value as compact JSON: dates and times as their TOML text.
nlohmann::json toml_value_as_json(const toml::node& node) {
  // Tables and arrays recurse. The JSON object sorts its keys, so expected texts list them
  // alphabetically and not in the order of the TOML source: d comes before t in the dates case.
  if (const toml::table* table = node.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : *table) out[std::string(key.str())] = toml_value_as_json(value);
    return out;
  }
  if (const toml::array* array = node.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const toml::node& element : *array) out.push_back(toml_value_as_json(element));
    return out;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* number = node.as_floating_point()) return number->get();
  if (const auto* flag = node.as_boolean()) return flag->get();
  // What is left here is a date, a time or a date-time, which JSON has no type for; visit hands
  // the lambda the concrete value so that its stream operator writes it.
  std::ostringstream written;
  node.visit([&](const auto& value) { written << value; });
  return written.str();
}

// A parse error becomes a text that no expected JSON equals, so a failed case shows the parser's
// message.
std::string toml_as_json(std::string_view text) {
  auto table = read_toml(text);
  if (!table) return "ERROR " + table.error().message;
  return toml_value_as_json(*table).dump();
}

TEST(ReadToml, ReadsTheChangesOfToml11) {
  const std::pair<std::string, std::string> cases[] = {
      {"t = {\n  a = 1, # one\n  b = 2,\n}", R"({"t":{"a":1,"b":2}})"},
      {"t = { a = [1, 2,], }", R"({"t":{"a":[1,2]}})"},
      {"s = \"\\e[0m\\x41\\xe9\"", R"({"s":"\u001b[0mAé"})"},
      {"t = 07:32\nd = 1979-05-27T07:32Z", R"({"d":"1979-05-27T07:32:00Z","t":"07:32:00"})"},
      // 1.0 documents read as they always did, also with what looks like the refused forms
      {"\"a+b\" = 1\n'ü' = \"0x1p3\"\nf = 1e3\n[x.y]\nz-_9 = -0.5",
       R"({"a+b":1,"f":1000.0,"x":{"y":{"z-_9":-0.5}},"ü":"0x1p3"})"},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(toml_as_json(text), json) << text;
}

TEST(ReadToml, RefusesWhatGoesBeyondToml11AtItsPlace) {
  struct Case {
    std::string text;
    std::uint32_t line, column;
  };
  // The place is where the key piece or value starts, not the character that breaks the rule: a+b
  // is reported at column 1, and -0x1p3 at its sign in column 15.
  const Case cases[] = {
      {"ok = 1\na+b = 1", 2, 1}, {"ok = 1\n[t]\n  x = { é = 1 }", 3, 9},
      {"ok.ä = 1", 1, 4},        {"x = [1, { f = -0x1p3 }]", 1, 15},
      {"x = 0X1.8p1", 1, 5},
  };
  for (const Case& c : cases) {
    auto table = read_toml(c.text);
    // These two must stop the test, since the lines below read the error and dereference its
    // place.
    ASSERT_FALSE(table) << c.text;
    ASSERT_TRUE(table.error().where) << c.text;
    EXPECT_EQ(table.error().where->line, c.line) << c.text;
    EXPECT_EQ(table.error().where->column, c.column) << c.text;
  }
  EXPECT_EQ(read_toml("x =").error().where->line, 1u);
}

}  // namespace
}  // namespace zephrin::core
