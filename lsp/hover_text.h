// Hover contents and documentation as one markdown text.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"

namespace zephrin::lsp {

using core::json::Json;

/// A string as it is; an object's string "value" (as a fenced code block when it names a string
/// "language"); an array's elements rendered in order, those without text left out, joined by a
/// blank line. None when nothing can be shown.
std::optional<std::string> render_hover_contents(const Json& value);

}  // namespace zephrin::lsp
