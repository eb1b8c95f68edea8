// The few protocol records the client reads from the server: positions, ranges, edits, locations and
// published diagnostics, each read by the rules of json_read.h.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "lsp/json_read.h"

namespace zephrin::lsp {

using core::json::Json;

/// A 0-based line and a column; which text and which unit depends on where it is used.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  auto operator<=>(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
  bool operator==(const Range&) const = default;

  /// Reads a range; the hover path drops the error and takes the range as absent.
  static Result<Range, std::string> from_json(Json value);
};

struct TextEdit {
  Range range;
  std::string new_text;
  bool operator==(const TextEdit&) const = default;
};

struct Location {
  std::string uri;
  Range range;
};

struct RelatedInformation {
  Location location;
  std::string message;
};

struct Diagnostic {
  Range range;
  std::optional<std::uint8_t> severity;
  std::optional<Json> code;  ///< any JSON value
  std::optional<std::string> source;
  std::string message;
  std::optional<std::vector<RelatedInformation>> related_information;
};

/// One "textDocument/publishDiagnostics": the entries stay raw, so one unreadable entry does not
/// spoil the others.
struct PublishDiagnostics {
  std::string uri;
  std::optional<std::int64_t> version;
  std::vector<Json> diagnostics;
};

Result<Position, std::string> read_position(const Json& value);
Result<Range, std::string> read_range(const Json& value);
Result<TextEdit, std::string> read_text_edit(const Json& value);
Result<Location, std::string> read_location(const Json& value);
Result<RelatedInformation, std::string> read_related_information(const Json& value);
Result<Diagnostic, std::string> read_diagnostic(const Json& value);
Result<PublishDiagnostics, std::string> read_publish_diagnostics(const Json& value);

}  // namespace zephrin::lsp
