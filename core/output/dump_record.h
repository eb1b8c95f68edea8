// A dump record as a run holds it: the JSON object read from one frame, kept as compact text rather
// than as a tree of values, and parsed again only where a value is needed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json/json.h"

namespace zephrin::core {

/// Deepest nesting of arrays and objects a record may have, the outermost one counted.
inline constexpr std::size_t kRecordMaxDepth = 127;

/// One record: a JSON object as its text without white space between tokens. Everything else of the
/// script's text is kept (key order, repeated keys, number spellings, escapes), so the text parses
/// to exactly the value the frame held. Copies share the text, which never changes.
class DumpRecord {
 public:
  /// The compact text of `object` (an object) as the JSON writer puts it.
  static DumpRecord from_json(const json::Json& object);

  [[nodiscard]] std::string_view json() const { return {text_.get(), size_}; }
  /// Bytes of the compact text.
  [[nodiscard]] std::size_t size() const { return size_; }
  /// The record parsed into a value, key order kept.
  [[nodiscard]] json::Json value() const;

  friend bool operator==(const DumpRecord& a, const DumpRecord& b) { return a.json() == b.json(); }

 private:
  friend class DumpRecordReader;
  DumpRecord(std::shared_ptr<const char> text, std::size_t size) : text_(std::move(text)), size_(size) {}

  std::shared_ptr<const char> text_;
  std::size_t size_ = 0;
};

/// Reads frame payloads into records. Small records are written side by side into shared blocks, so
/// each costs its bytes and little more; a block lives while any record in it does.
class DumpRecordReader {
 public:
  /// The record of a frame's payload; none unless the payload is exactly one JSON object (white
  /// space around it allowed) nesting at most `kRecordMaxDepth` deep. The payload is read at most up
  /// to the first byte that cannot continue it.
  std::optional<DumpRecord> read(std::string_view payload);

 private:
  std::shared_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zephrin::core
