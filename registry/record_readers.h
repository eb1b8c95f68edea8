// The strict readers of the registry records: the web API's answers and the cache files' data.
#pragma once

#include <string_view>
#include <vector>

#include "registry/crate_records.h"
#include "registry/json_document.h"

namespace zephrin::registry {

/// Each reads a whole JSON text; the error is the reader's message with its position.
ReadResult<RawSearch> read_raw_search(std::string_view text);
ReadResult<RawCrateResponse> read_raw_crate_response(std::string_view text);
ReadResult<RawCrate> read_raw_crate(std::string_view text);
ReadResult<SearchResults> read_search_results(std::string_view text);
ReadResult<CrateSummary> read_crate_summary(std::string_view text);
ReadResult<std::vector<VersionInfo>> read_version_list(std::string_view text);

/// The same records as values inside a larger document whose value starts with `t`.
JsonResult<void> read_record(JsonReader& r, const Token& t, SearchResults& out);
JsonResult<void> read_record(JsonReader& r, const Token& t, CrateSummary& out);
JsonResult<void> read_record(JsonReader& r, const Token& t, std::vector<VersionInfo>& out);
/// An object of string lists; a name given twice keeps its last list.
JsonResult<void> read_record(JsonReader& r, const Token& t, FeatureMap& out);

}  // namespace zephrin::registry
