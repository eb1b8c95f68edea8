// The feature names of one version of a crate: what it declares and what its optional dependencies
// define implicitly.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "registry/crate_records.h"

namespace zephrin::registry {

/// The optional dependencies that no feature entry names as "dep:<name>", sorted, each once.
std::vector<std::string> implicit_optional_features(const VersionInfo& version);

/// The declared features but "default", and the implicit ones that are not declared, in byte order.
std::vector<std::string> version_feature_names(const VersionInfo& version);

/// The features that "default" turns on, directly or through other features.
std::set<std::string> default_feature_closure(const VersionInfo& version);

}  // namespace zephrin::registry
