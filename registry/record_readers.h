// The strict readers of the registry records: the web API's answers and the cache files' data.
#pragma once

#include <string_view>
#include <vector>

#include "registry/crate_records.h"
#include "registry/json_document.h"

namespace zephrin::registry {

/// Each reads a whole JSON text; the error is the reader's message with its position.
Result<RawSearch, std::string> read_raw_search(std::string_view text);
Result<RawCrateResponse, std::string> read_raw_crate_response(std::string_view text);
Result<RawCrate, std::string> read_raw_crate(std::string_view text);
Result<SearchResults, std::string> read_search_results(std::string_view text);
Result<CrateSummary, std::string> read_crate_summary(std::string_view text);
Result<std::vector<VersionInfo>, std::string> read_version_list(std::string_view text);

/// The same records as values inside a larger document whose value starts with `t`.
Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, SearchResults& out);
Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, CrateSummary& out);
Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, std::vector<VersionInfo>& out);
/// An object of string lists; a name given twice keeps its last list.
Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, FeatureMap& out);

}  // namespace zephrin::registry
