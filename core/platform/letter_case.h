// Letter case by the C library's UTF-8 locale, which holds the system's Unicode case table.
#pragma once

namespace zephrin::core::platform {

/// The simple lower case of `code_point`; the code point itself where it has none, or where the
/// system has no UTF-8 locale.
char32_t lower_case_of(char32_t code_point);

}  // namespace zephrin::core::platform
