#include "lsp/peer_json.h"

#include <fmt/format.h>

#include "core/jsonrpc/json_build.h"
#include "core/text/json_nesting.h"

namespace zephrin::lsp {

std::expected<Json, std::string> parse_peer_json(std::string_view text, std::size_t max_depth) {
  if (!core::json_nesting_within(text, max_depth))
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", max_depth));
  try {
    return core::jsonrpc::build_json(text);
  } catch (const Json::exception& e) {
    // A number past the range of a double (1e400) is the parser's out_of_range, not a parse_error.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zephrin::lsp
