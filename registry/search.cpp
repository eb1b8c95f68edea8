// The registry's search, one page at a time, through the disk cache.
#include <fmt/format.h>

#include <algorithm>

#include <boost/url/parse.hpp>

#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "core/text/lower_case.h"
#include "core/text/white_space.h"
#include "registry/cache.h"
#include "registry/crates_client.h"
#include "registry/record_readers.h"
#include "registry/summarize.h"

namespace zephrin::registry {
namespace {

// application/x-www-form-urlencoded, as the WHATWG URL standard writes a value.
std::string form_encode(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // Unsigned, so that bytes above 0x7F print as two hex digits: "c++ é" becomes
    // "c%2B%2B+%C3%A9".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
        b == '.' || b == '_')
      out += c;
    else if (b == ' ') out += '+';
    else out += fmt::format("%{:02X}", b);
  }
  return out;
}

}  // namespace

core::async::awaitable<std::expected<SearchResults, CratesError>> CratesClient::crates_search(
    std::string query, std::uint32_t page, std::uint32_t per_page, core::async::CancellationToken token) const {
  const std::string trimmed(core::trim_unicode_white_space(query));
  // A blank query answers with an empty result before any URL check, cache look-up or request.
  if (trimmed.empty()) co_return SearchResults{};
  // Both limits are applied before the URL and the cache key are built, so page 0 and page 1 share
  // one cache file, as do 100 and 500 per page.
  page = std::max<std::uint32_t>(page, 1);
  per_page = std::clamp<std::uint32_t>(per_page, 1, 100);

  std::string url = config_.api_base + "/crates";
  // Checked before the query is appended; an unusable base is reported as `BadAnswer` without
  // anything being sent.
  if (auto parsed = boost::urls::parse_absolute_uri(url); !parsed)
    co_return std::unexpected(CratesError(CratesError::BadAnswer{"bad API base URL: " + parsed.error().message()}));
  url += fmt::format("?q={}&page={}&per_page={}", form_encode(trimmed), page, per_page);

  // Lower case in the key only: "Serde" and "serde" share a cache file, while the request keeps
  // the letters as typed.
  const std::string key = fmt::format("{}|{}|{}", core::to_lower_case(trimmed), page, per_page);
  const std::string file_name = "search-" + core::short_hash(key) + ".json";
  // Copies the URL, query and token, but holds the client by `this`, so the client must outlive
  // the search.
  Fetch<SearchResults> fetch = [this, url, trimmed,
                                token]() -> core::async::awaitable<std::expected<SearchResults, CratesError>> {
    // The query stands in for the crate name that a NotFound error carries.
    auto body = co_await crates_paced_get(paced(), url, trimmed, Pace::Yes, token);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto raw = read_raw_search(*body);
    if (!raw) co_return std::unexpected(CratesError(CratesError::BadAnswer{"search answer: " + raw.error()}));
    SearchResults results;
    results.crates.reserve(raw->crates.size());
    for (auto& c : raw->crates) results.crates.push_back(summarize_raw_crate(std::move(c)));
    results.total = raw->meta.total;
    co_return results;
  };
  co_return co_await cached_fetch<SearchResults>({config_.cache_dir, clock_}, file_name, config_.search_ttl,
                                                 "search for `" + trimmed + "`", std::move(fetch), token);
}

}  // namespace zephrin::registry
