// The registry's web answers (a search, one crate) and the cache files kept of them: what reads is
// JSON, and what the client keeps of it is written to its cache and read back unchanged.
#include <string>

#include "registry/record_readers.h"
#include "registry/record_writers.h"
#include "registry/summarize.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using namespace zephrin;

// Records are compared, not texts, so input spelled differently from what `write_json` produces
// can still pass. `read` has to be the reader of the form written for `Record`, and its result is
// dereferenced only after the check that it holds a value.
template <class Record, class Read>
void check_round_trip(const Record& record, Read read, const char* what) {
  std::string written;
  registry::write_json(written, record);
  const auto reread = read(written);
  fuzz::expect(reread.has_value(), std::string(what) + ": the cache text written reads: " + written);
  fuzz::expect(*reread == record, std::string(what) + ": the cache text reads back as the record");
}

// Called once a reader has accepted `text`, so it tests one direction only: JSON that every reader
// refuses is no failure.
void check_is_json(std::string_view text, const char* what) {
  fuzz::expect(fuzz::parser_takes(text), std::string(what) + ": only JSON reads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto search = registry::read_raw_search(text)) {
    check_is_json(text, "search answer");
    registry::SearchResults results;
    // The total comes from the answer's own count, not from the crates listed: 10 crates under a
    // total of 250 keep 250.
    results.total = search->meta.total;
    // Each raw crate is moved from, so `search->crates` must not be read after this loop.
    for (auto& c : search->crates) results.crates.push_back(registry::summarize_raw_crate(std::move(c)));
    check_round_trip(results, registry::read_search_results, "search answer");
  }
  if (auto answer = registry::read_raw_crate_response(text)) {
    check_is_json(text, "crate answer");
    check_round_trip(registry::summarize_raw_crate(std::move(answer->crate)), registry::read_crate_summary,
                     "crate answer");
  }
  // From here the input itself stands as cache text, so the record reaches the writer without
  // passing through `summarize_raw_crate`.
  if (auto cached = registry::read_search_results(text)) {
    check_is_json(text, "cached search");
    check_round_trip(*cached, registry::read_search_results, "cached search");
  }
  if (auto cached = registry::read_crate_summary(text)) {
    check_is_json(text, "cached crate");
    check_round_trip(*cached, registry::read_crate_summary, "cached crate");
  }
  if (auto cached = registry::read_version_list(text)) {
    check_is_json(text, "cached versions");
    check_round_trip(*cached, registry::read_version_list, "cached versions");
  }
  return 0;
}
