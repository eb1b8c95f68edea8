/*
 * Runs registry searches for the tool layer and moves the hits into the tool layer's result type.
 * Each search is raced against the call's cancellation token, and a failure comes back as a tool
 * error. The client is built once at the start and shared by the searches that follow.
 */
#include "mcp/crate_search_service.h"

#include <variant>

#include "core/logging/log.h"
#include "mcp/mcp_log_targets.h"
#include "registry/crate_search.h"

namespace zephrin::mcp {

agent::PendingToolResult<agent::CrateSearchResult> RegistryCrateSearch::search(agent::CrateSearchRequest request,
                                                                               agent::CancellationToken token) {
  using namespace core::async::asio::experimental::awaitable_operators;
  auto client = client_;  // kept alive while the call waits
  auto raced =
      co_await (registry::search_crates(*client, std::move(request.query), request.take, token) || token.cancelled());
  // The token is checked even when the search finished first: the search was given the same token,
  // so it may have ended because of the cancellation, and that must read as Cancelled, not Failed.
  if (raced.index() == 1 || token.is_cancelled()) co_return std::unexpected(agent::ToolError::cancelled());
  auto hits = std::move(std::get<0>(raced));
  if (!hits) co_return std::unexpected(agent::ToolError::failed(hits.error().text()));
  agent::CrateSearchResult result;
  result.crates.reserve(hits->size());
  for (auto& hit : *hits) {
    result.crates.push_back({std::move(hit.name), std::move(hit.newest_version), std::move(hit.description),
                             hit.downloads, std::move(hit.features)});
  }
  co_return result;
}

std::shared_ptr<agent::CrateSearch> start_crate_search(const std::filesystem::path& home,
                                                       registry::HttpClientConfig http) {
  auto client = registry::build_crates_client(registry::default_crates_client_config(home), std::move(http));
  if (!client) {
    core::log::warn(kMainLogTarget, "crate_search unavailable: " + client.error().message);
    return nullptr;
  }
  return std::make_shared<RegistryCrateSearch>(std::move(*client));
}

}  // namespace zephrin::mcp
