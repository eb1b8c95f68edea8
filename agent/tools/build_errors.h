// A failed release build's text as the agent reads it: the exported package's main.rs lines named
// as lines of the code the agent sent, colours removed, the length bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zephrin::agent {

/// Every "src/main.rs:N" (or "src\main.rs:N") becomes "script.rs:M": M = N - 2 (at least 1), then
/// moved back across the header lines the crates merge added. Trimmed; past 12000 characters cut
/// with "\n... (cut)".
std::string rewrite_main_rs_lines(std::string_view text, std::uint32_t header_lines,
                                  std::uint32_t original_header_lines);

}  // namespace zephrin::agent
