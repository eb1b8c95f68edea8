// Compact JSON of the records that the cache files keep: every key present in field order, null
// for an absent optional value.
#pragma once

#include <string>
#include <vector>

#include "registry/crate_records.h"

namespace zephrin::registry {

void write_json(std::string& out, const CrateSummary& summary);
void write_json(std::string& out, const SearchResults& results);
void write_json(std::string& out, const VersionInfo& version);
void write_json(std::string& out, const std::vector<VersionInfo>& versions);

}  // namespace zephrin::registry
