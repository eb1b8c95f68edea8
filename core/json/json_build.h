// Peer JSON read into a value in time linear in its size: the one parser every JSON text we read
// goes through. nlohmann's parser looks each key up in its object by a scan of the keys before it
// (ordered objects are a vector), so an object of n keys costs n² to build; with a callback it also
// rescans a parent each time one of its children ends. Its lexer also takes a raw NUL byte for the
// end of the text, so whatever follows one would be silently ignored; here a raw NUL is an error
// wherever it stands, as it already is inside a string. And it refuses a number past the range of
// a double, which is valid JSON; here such a number reads as an infinity.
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
/// too small is what strtod makes of it, 0 or the nearest denormal, as the library has it).
/// Nesting is not bounded here: check it first (`json_nesting_within`).
Json build_json(std::string_view text, const KeySeen& key_seen = {});

/// As `build_json`, with nothing for a text that is not one JSON value rather than an exception.
std::optional<Json> build_json_if_valid(std::string_view text);

/// The parse error of a raw NUL byte at `offset` of `text`, where the library would have stopped.
Json::parse_error raw_nul_error(std::string_view text, std::size_t offset);

/// Runs the library's event parser over `text` with `sax` (strict: one value, white space around it
/// allowed), with the raw-NUL rule above: a NUL after the value is reported to
/// `sax.parse_error`. Whether the whole text was read and `sax` took every event. A number past a
/// double is the library's: an out_of_range error to `sax.parse_error`.
template <class Sax>
bool parse_json_events(std::string_view text, Sax& sax) {
  if (!Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, /*strict=*/true,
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
