#include "registry/features.h"

#include <algorithm>
#include <string_view>

namespace zephrin::registry {
namespace {

constexpr std::string_view kDepPrefix = "dep:";

bool contains(const std::vector<std::string>& sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name, std::less<>{});
}

}  // namespace

std::vector<std::string> implicit_optional_features(const VersionInfo& version) {
  std::set<std::string, std::less<>> hidden;
  for (const auto& [feature, entries] : version.features)
    for (const auto& entry : entries)
      if (entry.starts_with(kDepPrefix)) hidden.insert(entry.substr(kDepPrefix.size()));
  std::vector<std::string> names;
  for (const auto& dep : version.optional_deps)
    if (!hidden.contains(dep)) names.push_back(dep);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> version_feature_names(const VersionInfo& version) {
  std::vector<std::string> names;
  for (const auto& [feature, entries] : version.features)
    if (feature != "default") names.push_back(feature);
  for (auto& implicit : implicit_optional_features(version))
    if (!version.features.contains(implicit)) names.push_back(std::move(implicit));
  std::sort(names.begin(), names.end());
  std::erase(names, "default");
  return names;
}

std::set<std::string> default_feature_closure(const VersionInfo& version) {
  std::set<std::string> result;
  const auto defaults = version.features.find("default");
  if (defaults == version.features.end()) return result;
  const auto implicit = implicit_optional_features(version);
  // Views into the version's own entries, which outlive the walk.
  std::vector<std::string_view> work(defaults->second.begin(), defaults->second.end());
  while (!work.empty()) {
    const std::string_view entry = work.back();
    work.pop_back();
    if (entry.starts_with(kDepPrefix)) continue;
    std::string_view name = entry;
    if (const auto slash = name.find('/'); slash != std::string_view::npos) {
      name = name.substr(0, slash);
      // "x?/feat" enables a feature of x only if x is on anyway; "x/feat" turns x on.
      if (name.ends_with('?') || !contains(implicit, name)) continue;
    }
    if (result.contains(std::string(name))) continue;
    if (const auto feature = version.features.find(std::string(name)); feature != version.features.end()) {
      result.insert(feature->first);
      work.insert(work.end(), feature->second.begin(), feature->second.end());
    } else if (contains(implicit, name)) {
      result.emplace(name);
    }
  }
  return result;
}

}  // namespace zephrin::registry
