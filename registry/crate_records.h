// The registry client's records: the web API's answers as read (RawSearch, RawMeta, RawCrate,
// RawCrateResponse) and what the client keeps in its cache files (SearchResults, CrateSummary,
// VersionInfo).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephrin::registry {

/// One crate as the web API describes it.
struct RawCrate {
  std::string name;
  std::optional<std::string> max_version;
  std::optional<std::string> max_stable_version;
  std::optional<std::string> default_version;
  std::optional<std::string> description;
  std::uint64_t downloads = 0;
  std::optional<std::uint64_t> recent_downloads;
  std::optional<std::string> documentation;
  std::optional<std::string> repository;
  std::optional<std::string> homepage;
  std::optional<std::string> updated_at;
  bool exact_match = false;
  bool operator==(const RawCrate&) const = default;
};

struct RawMeta {
  std::uint64_t total = 0;
};

/// The answer to a crate search.
struct RawSearch {
  std::vector<RawCrate> crates;
  RawMeta meta;
};

/// The answer about one crate; its other members are not read.
struct RawCrateResponse {
  RawCrate crate;
};

/// One crate as the client keeps and reports it.
struct CrateSummary {
  std::string name;
  std::string newest_version;  ///< empty when the registry named no usable version
  std::optional<std::string> description;
  std::uint64_t downloads = 0;
  std::optional<std::uint64_t> recent_downloads;
  std::optional<std::string> documentation;
  std::optional<std::string> repository;
  std::optional<std::string> homepage;
  std::optional<std::string> updated_at;
  bool exact_match = false;
  bool operator==(const CrateSummary&) const = default;
};

/// One search page as the client keeps it.
struct SearchResults {
  std::vector<CrateSummary> crates;
  std::uint64_t total = 0;
  bool operator==(const SearchResults&) const = default;
};

/// Feature name to what the feature enables, in ascending byte order of the names.
using FeatureMap = std::map<std::string, std::vector<std::string>>;

/// One published version of a crate, from its sparse-index line.
struct VersionInfo {
  std::string num;
  bool yanked = false;
  FeatureMap features;
  std::vector<std::string> optional_deps;
  std::optional<std::string> rust_version;
  std::optional<std::string> created_at;
  bool operator==(const VersionInfo&) const = default;
};

}  // namespace zephrin::registry
