// Peer JSON read into a value in time linear in its size: the one parser every JSON text we read
// goes through. nlohmann's parser looks each key up in its object by a scan of the keys before it
// (ordered objects are a vector), so an object of n keys costs n² to build; with a callback it also
// rescans a parent each time one of its children ends. Its lexer also takes a raw NUL byte for the
// end of the text, so whatever follows one would be silently ignored; here a raw NUL is an error
// wherever it stands, as it already is inside a string. And it refuses a number past the range of
// a double, which is valid JSON; here such a number reads as an infinity. It refuses a lone
// surrogate escape (what a JavaScript string with half a pair is written as); here one reads as
// U+FFFD.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace zephrin::core::json {

/// Called for every key as it is read: `depth` 1 for the keys of the outermost object.
using KeySeen = std::function<void(std::size_t depth, const std::string& key)>;

/// Parses `text` as one JSON value, as `Json::parse` does: a repeated key keeps its first place and
/// takes the last value; text that is not one JSON value throws `Json::parse_error` with the
/// library's message. `-0` is the floating-point number -0.0, as a number with a minus sign that is
/// not a negative integer. A number past the range of a double is the infinity of its sign (one
/// too small is what strtod makes of it, 0 or the nearest denormal, as the library has it). A lone
/// surrogate escape reads as U+FFFD.
/// Nesting is not bounded here: check it first (`json_nesting_within`).
Json build_json(std::string_view text, const KeySeen& key_seen = {});

/// As `build_json`, with nothing for a text that is not one JSON value rather than an exception.
std::optional<Json> build_json_if_valid(std::string_view text);

/// `text` with every lone surrogate escape (`\u` with D800-DBFF and no escape of DC00-DFFF right
/// after it, or with DC00-DFFF and no such escape right before it) written as the escape of FFFD,
/// which is as long, so every offset stays; nothing when it holds none.
std::optional<std::string> lone_surrogates_replaced(std::string_view text);

/// The parse error of a raw NUL byte at `offset` of `text`, where the library would have stopped.
Json::parse_error raw_nul_error(std::string_view text, std::size_t offset);

/// Runs the library's event parser over `text` with `sax` (strict: one value, white space around it
/// allowed), with the lone-surrogate and raw-NUL rules above: a NUL after the value is reported to
/// `sax.parse_error`. Whether the whole text was read and `sax` took every event. A number past a
/// double is the library's: an out_of_range error to `sax.parse_error`.
template <class Sax>
bool parse_json_events(std::string_view text, Sax& sax) {
  const std::optional<std::string> replaced = lone_surrogates_replaced(text);
  const std::string_view read = replaced ? std::string_view(*replaced) : text;
  if (!Json::sax_parse(read.begin(), read.end(), &sax, Json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false))
    return false;
  // A NUL before the value's end would have ended it early, and one in a string is refused, so one
  // left now stands after the value.
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return true;
  (void)sax.parse_error(nul + 1, "<U+0000>", raw_nul_error(text, nul));
  return false;
}

}  // namespace zephrin::core::json
