// The registry client as the tools' `CrateSearch`: the registry layer knows nothing of tools, so
// the program joins the two here.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/services/services.h"
#include "registry/crates_client.h"

namespace zephrin::mcp {

class RegistryCrateSearch final : public agent::CrateSearch {
 public:
  explicit RegistryCrateSearch(std::shared_ptr<const registry::CratesClient> client) : client_(std::move(client)) {}

  /// The registry's hits for the query, the first with its newest version's features; a failed
  /// search is `Failed` with the registry's text, a cancelled call `Cancelled`.
  agent::PendingToolResult<agent::CrateSearchResult> search(agent::CrateSearchRequest request,
                                                            agent::CancellationToken token) override;

 private:
  std::shared_ptr<const registry::CratesClient> client_;
};

/// The crate search of the server whose home folder is `home`, over an HTTP client with `http` (the
/// product's settings unless a test hands in others) and the public registry; when the HTTP client
/// cannot be built, a WARN "crate_search unavailable: {}" and none, and the server goes on without it.
std::shared_ptr<agent::CrateSearch> start_crate_search(
    const std::filesystem::path& home, registry::HttpClientConfig http = registry::registry_http_config());

}  // namespace zephrin::mcp
