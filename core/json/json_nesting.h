// A bound on JSON nesting checked before parsing: nlohmann's parser and the code that walks its
// values recurse once per level, so outside input deeper than a limit is refused unparsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace zephrin::core::json {

/// Whether no array or object in `text` nests deeper than `max_depth` levels (the outermost counts
/// as 1). Brackets inside strings do not count; the text need not be valid JSON.
bool json_nesting_within(std::string_view text, std::size_t max_depth);

}  // namespace zephrin::core::json
