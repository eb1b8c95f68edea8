// Texts in Rust's own escaped forms: the body of a string literal pasted into generated code, and
// the debug form in which Rust shows a string, for logs, metrics and error texts that read like
// what Rust programs write.
#pragma once

#include <string>
#include <string_view>

namespace zephrin::core {

/// The body (without the quotes) of a Rust string literal whose value is `bytes` read as UTF-8,
/// each ill-formed sequence taken as U+FFFD. Quotes, backslashes, control characters and the
/// characters that rustc rejects or that could reorder text on screen are escaped, so the
/// literal never ends early and never adds a line.
std::string rust_string_literal_body(std::string_view bytes);

/// `text` between double quotes, with `"` and `\` escaped, \n \r \t \0 as such, every other control
/// character (C0, DEL and the C1 range U+0080..U+009F) as \u{hex}, and each byte that is not part
/// of well-formed UTF-8 as \xHH, the way Rust shows an OS string.
std::string debug_quote(std::string_view text);

/// `text` with only its control characters (C0, DEL and the C1 range) escaped as `debug_quote`
/// escapes them, each ill-formed sequence taken as U+FFFD, so it can be shown on a terminal
/// without acting on it.
std::string escape_control_characters(std::string_view text);

}  // namespace zephrin::core
