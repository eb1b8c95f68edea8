// Trimming white space: by the Unicode White_Space set, for texts that users type into settings,
// and by a set of ASCII characters, for texts whose own rule names their white space.
#pragma once

#include <string_view>

namespace zephrin::core {

/// C's white space in the "C" locale: space, tab, line feed, vertical tab, form feed and carriage
/// return: the set by which the texts of rustfmt and cargo are trimmed.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

/// HTTP's optional white space around a header value: space and tab.
inline constexpr std::string_view kHttpWhiteSpace = " \t";

/// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

/// `text` without leading and trailing White_Space characters. Bytes that do not decode as UTF-8
/// are not white space, so trimming stops at them.
std::string_view trim_unicode_white_space(std::string_view text);

/// `text` without trailing White_Space characters, by the same rule.
std::string_view trim_end_unicode_white_space(std::string_view text);

/// `text` without leading and trailing bytes that are in `set`, a set of ASCII characters.
std::string_view trim_ascii(std::string_view text, std::string_view set);

/// `text` without leading bytes that are in `set`.
std::string_view trim_start_ascii(std::string_view text, std::string_view set);

/// `text` without trailing bytes that are in `set`.
std::string_view trim_end_ascii(std::string_view text, std::string_view set);

}  // namespace zephrin::core
