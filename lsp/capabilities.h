// What the client tells a server it can do (the "capabilities" of the initialize request), and the
// semantic-token legend read back from the server's answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace zephrin::lsp {

using core::json::Json;

/// The client capabilities: UTF-8 positions preferred (UTF-16 accepted), configuration pulls,
/// work-done progress, rust-analyzer's status notification, markdown or plain documentation, no
/// snippets, no location links, relative semantic tokens. The same object on every call.
Json client_capabilities();

using SharedName = std::shared_ptr<const std::string>;

/// The server's semantic-token legend, in the order of its arrays.
struct SemanticTokenLegend {
  std::vector<SharedName> token_types;
  std::vector<SharedName> token_modifiers;
};

/// The string elements of `array` in order, other elements skipped; empty when `array` is null or
/// not an array.
std::vector<SharedName> collect_legend_names(const Json* array);

}  // namespace zephrin::lsp
