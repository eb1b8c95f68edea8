// A script's standard output as the stdout pump reads it: console text and framed dump records,
// whatever the reads' sizes. A frame's payload is a record exactly when it is one JSON object within
// the records' nesting limit and holds no number past a double's range, and the record's text reads
// as the payload's value.
#include <string>
#include <vector>

#include "core/json/json_build.h"
#include "core/json/json_nesting.h"
#include "core/output/dump_record.h"
#include "core/output/frame_scan.h"
#include "core/text/utf8.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using namespace zephrin;
using Items = std::vector<core::StdoutItem>;

/// The items of the stream read in reads of `block` bytes, neighbouring texts joined.
Items scan(std::string_view bytes, std::size_t block) {
  core::FrameScanState state;
  Items items;
  for (std::size_t pos = 0; pos < bytes.size(); pos += block) core::scan_frames(state, bytes.substr(pos, block), items);
  core::finish_frames(state, items);
  Items joined;
  for (auto& item : items) {
    auto* text = std::get_if<core::StdoutItem::Text>(&item.value);
    auto* last = joined.empty() ? nullptr : std::get_if<core::StdoutItem::Text>(&joined.back().value);
    if (text != nullptr && last != nullptr) last->text += text->text;
    else joined.push_back(std::move(item));
  }
  return joined;
}

void check_payload(std::string_view payload) {
  core::DumpRecordReader reader;
  const auto record = reader.read(payload);
  const bool nested_within = core::json::json_nesting_within(payload, core::kRecordMaxDepth);
  std::optional<core::json::Json> value;
  if (nested_within) {
    try {
      value = core::json::build_json(payload);
    } catch (const core::json::Json::exception&) {
    }
  }
  // The dump crate never writes a number past a double's range (its JSON writes null for an
  // infinity), and the record reader takes none: such a frame stays console text.
  if (value && fuzz::holds_infinity(*value)) {
    fuzz::expect(!record, "a payload holding a number past a double's range is no record");
    return;
  }
  const bool object = value && value->is_object();
  fuzz::expect(record.has_value() == object, "a payload is a record exactly when it is one JSON object");
  if (!record) return;
  fuzz::expect(record->value() == *value, "the record's text reads as the payload's value");
  fuzz::expect(record->json().size() <= payload.size(), "a record's text is compact");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const Items whole = scan(bytes, bytes.size() + 1);
  const std::size_t block = size == 0 ? 1 : 1 + data[0] % 13;
  fuzz::expect(scan(bytes, block) == whole, "the items do not depend on the reads' sizes");
  for (const auto& item : whole) {
    if (const auto* text = std::get_if<core::StdoutItem::Text>(&item.value))
      fuzz::expect(core::is_valid_utf8(text->text), "console text is valid UTF-8");
    else
      fuzz::expect(std::get<core::StdoutItem::Record>(item.value).record.value().is_object(), "a record is an object");
  }
  check_payload(bytes);
  return 0;
}
