// The log targets of the language server client: its own events, and what the server wrote.
#pragma once

#include <string_view>

namespace zephrin::lsp {

inline constexpr std::string_view kClientLogTarget = "zephrin_lsp::client";
inline constexpr std::string_view kServerLogTarget = "rust_analyzer";

}  // namespace zephrin::lsp
