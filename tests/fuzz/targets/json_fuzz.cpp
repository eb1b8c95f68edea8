// The one JSON parser every outside text goes through, against nlohmann's own parser: the same texts
// accepted, the same values (types, key order, the last of a repeated key's values) and the same
// error texts. Where the two differ on purpose, the rule is written here:
// - a raw NUL byte is refused wherever it stands (nlohmann's lexer takes it for the end of the text);
// - `-0` is the double -0.0 (nlohmann reads the integer 0);
// - a number past the range of a double, which nlohmann refuses as out of range, may be read as
//   ±infinity, and a text holding one may then be refused for a fault that lies after it.
// - a lone surrogate escape (a high half with no low one right after it, or a low half with no high
//   one right before it), which nlohmann refuses, reads as U+FFFD: ours is compared with
//   nlohmann's reading of the text with each such escape written as the escape of U+FFFD.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/json_build.h"
#include "core/json/json_nesting.h"
#include "core/json/json_parse.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using zephrin::core::json::Json;

bool is_minus_zero(const Json& v) {
  return v.is_number_float() && v.get<double>() == 0.0 && std::signbit(v.get<double>());
}

/// Equal types and values, objects' keys in the same order; ours' -0.0 stands for nlohmann's 0.
bool same_value(const Json& ours, const Json& theirs) {
  if (is_minus_zero(ours) && theirs.is_number_integer() && !theirs.is_number_unsigned())
    return theirs.get<std::int64_t>() == 0;
  if (ours.type() != theirs.type()) return false;
  if (ours.is_object()) {
    if (ours.size() != theirs.size()) return false;
    auto a = ours.items().begin();
    auto b = theirs.items().begin();
    for (; a != ours.items().end(); ++a, ++b)
      if (a.key() != b.key() || !same_value(a.value(), b.value())) return false;
    return true;
  }
  if (ours.is_array()) {
    if (ours.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i)
      if (!same_value(ours[i], theirs[i])) return false;
    return true;
  }
  if (ours.is_number_float()) {
    const double x = ours.get<double>();
    const double y = theirs.get<double>();
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return ours == theirs;
}

struct Outcome {
  std::optional<Json> value;
  std::string error;
  bool out_of_range = false;
  std::size_t error_byte = 0;  // of a parse error: the byte the parser stopped at, from 1
};

template <class Parse>
Outcome outcome_of(Parse parse) {
  try {
    return {parse(), "", false};
  } catch (const Json::out_of_range& e) {
    return {std::nullopt, e.what(), true};
  } catch (const Json::parse_error& e) {
    return {std::nullopt, e.what(), false, e.byte};
  } catch (const Json::exception& e) {
    return {std::nullopt, e.what(), false};
  }
}

/// Where the number that nlohmann names in its out-of-range error ends in `text` (its first
/// occurrence, so never later than the number itself); 0 when it is not named.
std::size_t overflow_end(std::string_view text, const std::string& error) {
  const auto open = error.find('\'');
  const auto close = error.rfind('\'');
  if (open == std::string::npos || close <= open) return 0;
  const auto at = text.find(std::string_view(error).substr(open + 1, close - open - 1));
  return at == std::string_view::npos ? 0 : at + (close - open - 1);
}

/// `text` with its lone surrogate escapes written as the escape of U+FFFD, found apart from the
/// parser's own finding: every escape is listed first, then each half is paired with its neighbour.
std::string with_lone_halves_replaced(std::string_view text) {
  struct Escape {
    std::size_t at;
    unsigned code;
  };
  std::vector<Escape> escapes;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const std::string_view digits = text.substr(i + 2, 4);
    if (text[i + 1] == 'u' && digits.size() == 4 &&
        digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos)
      escapes.push_back({i, static_cast<unsigned>(std::stoul(std::string(digits), nullptr, 16))});
    ++i;  // the escaped character is not an escape's start
  }
  std::string out(text);
  const auto high = [](unsigned c) { return c >= 0xD800 && c <= 0xDBFF; };
  const auto low = [](unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; };
  for (std::size_t k = 0; k < escapes.size(); ++k) {
    const Escape& e = escapes[k];
    const bool paired_after =
        high(e.code) && k + 1 < escapes.size() && escapes[k + 1].at == e.at + 6 && low(escapes[k + 1].code);
    if (paired_after) {
      ++k;
      continue;
    }
    if (high(e.code) || low(e.code)) out.replace(e.at + 2, 4, "fffd");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zephrin;
  namespace json = core::json;
  const std::string_view text = fuzz::as_text(data, size);
  constexpr std::size_t kDepth = json::kDefaultMaxDepth;
  // Both parsers, and walking their values, recurse once per level: deeper texts are refused first.
  if (!core::json::json_nesting_within(text, kDepth)) {
    const auto refused = json::parse_json(text, kDepth);
    fuzz::expect(!refused && refused.error().too_deep, "a text nested too deep is refused as such");
    return 0;
  }

  const Outcome ours = outcome_of([&] { return json::build_json(text); });
  const std::string their_text = with_lone_halves_replaced(text);
  const Outcome theirs = outcome_of([&] { return Json::parse(their_text); });
  const auto checked = json::parse_json(text, kDepth);
  const auto quiet = json::build_json_if_valid(text);
  fuzz::expect(checked.has_value() == ours.value.has_value() && quiet.has_value() == ours.value.has_value(),
               "parse_json, build_json and build_json_if_valid accept the same texts");
  if (!checked)
    fuzz::expect(!checked.error().too_deep && checked.error().message == ours.error,
                 "parse_json says why as build_json does");

  if (text.find('\0') != std::string_view::npos) {
    fuzz::expect(!ours.value, "a text with a raw NUL byte is refused wherever the byte stands");
    return 0;
  }
  if (theirs.out_of_range) {
    fuzz::expect(ours.value ? fuzz::holds_infinity(*ours.value)
                            : ours.out_of_range || ours.error_byte > overflow_end(text, theirs.error),
                 "a number past a double's range is refused as out of range or read as infinity, and a text "
                 "holding one is refused only for a fault past it");
    return 0;
  }
  fuzz::expect(ours.value.has_value() == theirs.value.has_value(), "the same texts are accepted");
  if (!ours.value) {
    fuzz::expect(ours.error == theirs.error, "a refused text gets the library's error text");
    return 0;
  }
  fuzz::expect(same_value(*ours.value, *theirs.value), "the same value is read");
  fuzz::expect(same_value(*checked, *ours.value) && same_value(*quiet, *ours.value),
               "all three entries read one value");

  // The writer's text reads back as the same value.
  const std::string written = json::to_text(*ours.value);
  const auto reread = json::build_json_if_valid(written);
  fuzz::expect(reread && same_value(*reread, *ours.value), "the written text reads back as the value");
  return 0;
}
