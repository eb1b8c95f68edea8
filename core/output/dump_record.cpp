#include "core/output/dump_record.h"

#include <cstring>
#include <string>

#include "core/json/json.h"
#include "core/json/json_build.h"

namespace zephrin::core {
namespace {

using json::Json;

// Records up to this size share blocks; a larger one gets an allocation of its own.
constexpr std::size_t kBlockSize = 0x10000;
constexpr std::size_t kSharedRecordLimit = 0x1000;

/// Accepts exactly one JSON object nesting at most `kRecordMaxDepth` deep; builds nothing. Stopping
/// at the first refusal keeps the read short on payloads that are no record.
class RecordCheck {
 public:
  bool null() { return inside(); }
  bool boolean(bool) { return inside(); }
  bool number_integer(Json::number_integer_t) { return inside(); }
  bool number_unsigned(Json::number_unsigned_t) { return inside(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return inside(); }
  bool string(Json::string_t&) { return inside(); }
  bool binary(Json::binary_t&) { return inside(); }
  bool start_object(std::size_t) { return ++depth_ <= kRecordMaxDepth; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return --depth_, true; }
  bool start_array(std::size_t) { return inside() && ++depth_ <= kRecordMaxDepth; }
  bool end_array() { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Only an object may stand at the top.
  [[nodiscard]] bool inside() const { return depth_ > 0; }
  std::size_t depth_ = 0;
};

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// Copies valid JSON text without the white space between its tokens into `out`, or only counts
/// when `out` is null; returns the bytes of the result.
std::size_t compact_json(std::string_view json, char* out) {
  std::size_t n = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!in_string && is_json_white_space(c)) continue;
    if (out != nullptr) out[n] = c;
    ++n;
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string && c == '\\') {  // the escaped character is copied as it stands
      ++i;
      if (out != nullptr) out[n] = json[i];
      ++n;
    }
  }
  return n;
}

}  // namespace

DumpRecord DumpRecord::from_json(const Json& object) {
  const std::string text = json::to_text(object);
  auto block = std::make_shared_for_overwrite<char[]>(text.size());
  std::memcpy(block.get(), text.data(), text.size());
  return DumpRecord(std::shared_ptr<const char>(block, block.get()), text.size());
}

Json DumpRecord::value() const {
  // The text was a valid record when it was made.
  return json::build_json_if_valid(json()).value_or(Json(Json::value_t::discarded));
}

std::optional<DumpRecord> DumpRecordReader::read(std::string_view payload) {
  std::size_t first = 0;
  while (first < payload.size() && is_json_white_space(payload[first])) ++first;
  if (first == payload.size() || payload[first] != '{') return std::nullopt;
  RecordCheck check;
  if (!json::parse_json_events(payload, check)) return std::nullopt;
  if (payload.size() > kSharedRecordLimit) {
    const std::size_t size = compact_json(payload, nullptr);
    auto own = std::make_shared_for_overwrite<char[]>(size);
    compact_json(payload, own.get());
    return DumpRecord(std::shared_ptr<const char>(own, own.get()), size);
  }
  // The compact text is never longer than the payload, so the payload's size is room enough.
  if (capacity_ - used_ < payload.size()) {
    block_ = std::make_shared_for_overwrite<char[]>(kBlockSize);
    used_ = 0;
    capacity_ = kBlockSize;
  }
  char* at = block_.get() + used_;
  const std::size_t size = compact_json(payload, at);
  used_ += size;
  return DumpRecord(std::shared_ptr<const char>(block_, at), size);
}

}  // namespace zephrin::core
