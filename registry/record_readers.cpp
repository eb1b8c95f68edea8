/*
 * Turns JSON text of web answers and cache files into registry records. Each record type has a
 * table of key names; `JsonReader::record` calls back with a key's position in that table and the
 * token of its value, and the callback picks the target field. The functions that take a text go
 * through `whole`, which hands the document's first token to the same token readers that serve
 * nested values. Failures travel back as return values, and `whole` passes on the message that
 * `read_document` gives.
 */
#include "registry/record_readers.h"

#include <array>

namespace zephrin::registry {
namespace {

// The position of a name is the case number in `read_raw_crate`: `downloads` is 5 here but 3 in
// the summary table below. If a name is inserted or moved, the switch has to change with it; a
// name appended without a new case would land in `default` and be read as a boolean into
// `exact_match`.
constexpr std::array<std::string_view, 12> kRawCrateFields = {
    "name",        "max_version", "max_stable_version", "default_version",
    "description", "downloads",   "recent_downloads",   "documentation",
    "repository",  "homepage",    "updated_at",         "exact_match"};
constexpr RecordShape kRawCrate{"RawCrate", kRawCrateFields, 0b1, 1};

constexpr std::array<std::string_view, 1> kRawMetaFields = {"total"};
constexpr RecordShape kRawMeta{"RawMeta", kRawMetaFields, 0, 0};

constexpr std::array<std::string_view, 2> kRawSearchFields = {"crates", "meta"};
constexpr RecordShape kRawSearch{"RawSearch", kRawSearchFields, 0b1, 1};

constexpr std::array<std::string_view, 1> kRawCrateResponseFields = {"crate"};
constexpr RecordShape kRawCrateResponse{"RawCrateResponse", kRawCrateResponseFields, 0b1, 1};

// Names and order match `write_json` for `CrateSummary`, since cached summaries are read back
// through this table. A key renamed on one side only would no longer match the other.
constexpr std::array<std::string_view, 10> kCrateSummaryFields = {
    "name",          "newest_version", "description", "downloads",  "recent_downloads",
    "documentation", "repository",     "homepage",    "updated_at", "exact_match"};
constexpr RecordShape kCrateSummary{"CrateSummary", kCrateSummaryFields, 0b1000001011, 10};

constexpr std::array<std::string_view, 2> kSearchResultsFields = {"crates", "total"};
constexpr RecordShape kSearchResults{"SearchResults", kSearchResultsFields, 0b11, 2};

constexpr std::array<std::string_view, 6> kVersionInfoFields = {"num",           "yanked",       "features",
                                                                "optional_deps", "rust_version", "created_at"};
constexpr RecordShape kVersionInfo{"VersionInfo", kVersionInfoFields, 0b1111, 6};

Result<void, JsonFailure> read_raw_crate(JsonReader& r, const Token& t, RawCrate& c) {
  return r.record(t, kRawCrate, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
    switch (i) {
      case 0: return r.text(v, c.name);
      case 1: return r.text(v, c.max_version);
      case 2: return r.text(v, c.max_stable_version);
      case 3: return r.text(v, c.default_version);
      case 4: return r.text(v, c.description);
      case 5: return r.u64(v, c.downloads);
      case 6: return r.u64(v, c.recent_downloads);
      case 7: return r.text(v, c.documentation);
      case 8: return r.text(v, c.repository);
      case 9: return r.text(v, c.homepage);
      case 10: return r.text(v, c.updated_at);
      default: return r.boolean(v, c.exact_match);
    }
  });
}

Result<void, JsonFailure> read_raw_search(JsonReader& r, const Token& t, RawSearch& s) {
  return r.record(t, kRawSearch, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
    // Each element is appended first and then filled in place, so a failure in the third crate
    // leaves two whole ones and a partial third in `s.crates`. `whole` throws such a half-read
    // value away.
    if (i == 0) return r.list(v, [&](const Token& e) { return read_raw_crate(r, e, s.crates.emplace_back()); });
    // Position 1 is `meta`, an object of its own whose table has the single name `total`; that is
    // why the inner callback ignores its position.
    return r.record(v, kRawMeta, [&](std::size_t, const Token& total) { return r.u64(total, s.meta.total); });
  });
}

Result<void, JsonFailure> read_raw_crate_response(JsonReader& r, const Token& t, RawCrateResponse& out) {
  return r.record(t, kRawCrateResponse, [&](std::size_t, const Token& v) { return read_raw_crate(r, v, out.crate); });
}

Result<void, JsonFailure> read_version(JsonReader& r, const Token& t, VersionInfo& out) {
  return r.record(t, kVersionInfo, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
    switch (i) {
      case 0: return r.text(v, out.num);
      case 1: return r.boolean(v, out.yanked);
      // The type of `out.features` picks the `FeatureMap` overload; it is defined further down but
      // already declared in the header.
      case 2: return read_record(r, v, out.features);
      case 3: return r.text_list(v, out.optional_deps);
      case 4: return r.text(v, out.rust_version);
      default: return r.text(v, out.created_at);
    }
  });
}

// Reads a whole text as one record; nothing of a failed read survives.
template <class T, class Read>
Result<T, std::string> whole(std::string_view text, Read read) {
  // Value-initialised, so a field whose key is absent from an accepted text keeps its default.
  T out{};
  // The lambda adapts the three-argument readers to the two-argument callback of `read_document`
  // and binds the target by reference.
  if (auto ok = read_document(text, [&](JsonReader& r, const Token& t) { return read(r, t, out); }); !ok)
    return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace

Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, CrateSummary& c) {
  // `c` is not cleared first, so callers pass a fresh record, as `emplace_back` and `whole` do.
  return r.record(t, kCrateSummary, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
    switch (i) {
      case 0: return r.text(v, c.name);
      case 1: return r.text(v, c.newest_version);
      case 2: return r.text(v, c.description);
      case 3: return r.u64(v, c.downloads);
      case 4: return r.u64(v, c.recent_downloads);
      case 5: return r.text(v, c.documentation);
      case 6: return r.text(v, c.repository);
      case 7: return r.text(v, c.homepage);
      case 8: return r.text(v, c.updated_at);
      default: return r.boolean(v, c.exact_match);
    }
  });
}

Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, SearchResults& s) {
  return r.record(t, kSearchResults, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
    if (i == 0) return r.list(v, [&](const Token& e) { return read_record(r, e, s.crates.emplace_back()); });
    return r.u64(v, s.total);
  });
}

Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, std::vector<VersionInfo>& out) {
  // Appends to `out` without clearing it: a caller that reuses a filled vector gets the new
  // versions behind the old ones.
  return r.list(t, [&](const Token& e) { return read_version(r, e, out.emplace_back()); });
}

Result<void, JsonFailure> read_record(JsonReader& r, const Token& t, FeatureMap& out) {
  return r.map(t, out, [&](const Token& v, std::vector<std::string>& entries) { return r.text_list(v, entries); });
}

Result<RawSearch, std::string> read_raw_search(std::string_view text) {
  return whole<RawSearch>(text, [](JsonReader& r, const Token& t, RawSearch& s) { return read_raw_search(r, t, s); });
}

Result<RawCrateResponse, std::string> read_raw_crate_response(std::string_view text) {
  return whole<RawCrateResponse>(
      text, [](JsonReader& r, const Token& t, RawCrateResponse& c) { return read_raw_crate_response(r, t, c); });
}

Result<RawCrate, std::string> read_raw_crate(std::string_view text) {
  // The three-argument call picks the token reader in the unnamed namespace, not this function of
  // the same name.
  return whole<RawCrate>(text, [](JsonReader& r, const Token& t, RawCrate& c) { return read_raw_crate(r, t, c); });
}

Result<SearchResults, std::string> read_search_results(std::string_view text) {
  return whole<SearchResults>(text,
                              [](JsonReader& r, const Token& t, SearchResults& s) { return read_record(r, t, s); });
}

Result<CrateSummary, std::string> read_crate_summary(std::string_view text) {
  return whole<CrateSummary>(text, [](JsonReader& r, const Token& t, CrateSummary& c) { return read_record(r, t, c); });
}

Result<std::vector<VersionInfo>, std::string> read_version_list(std::string_view text) {
  return whole<std::vector<VersionInfo>>(
      text, [](JsonReader& r, const Token& t, std::vector<VersionInfo>& v) { return read_record(r, t, v); });
}

}  // namespace zephrin::registry
