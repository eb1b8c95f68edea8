// Unicode lower-casing of UTF-8 text, for keys under which texts that differ only in letter case
// are one (a search's cache key).
#pragma once

#include <string>
#include <string_view>

namespace zephrin::core {

/// Every character of `text` in lower case by the Unicode case mapping of the C library's UTF-8
/// locale (U+0130 as "i" with a combining dot, as the full mapping has it); bytes that are not UTF-8
/// are kept as they are.
std::string to_lower_case(std::string_view text);

}  // namespace zephrin::core
