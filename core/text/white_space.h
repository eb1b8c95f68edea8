// The Unicode White_Space set and trimming by it, for texts that users type into settings.
#pragma once

#include <string_view>

namespace zephrin::core::text {

/// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

/// `text` without leading and trailing White_Space characters. Bytes that do not decode as UTF-8
/// are not white space, so trimming stops at them.
std::string_view trim_unicode_white_space(std::string_view text);

/// `text` without trailing White_Space characters, by the same rule.
std::string_view trim_end_unicode_white_space(std::string_view text);

}  // namespace zephrin::core::text
