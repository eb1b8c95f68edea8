/*
 * Reads protocol JSON into typed records, each reader giving either the record or an error text.
 * The readers nest as the records do: a diagnostic reads its range, which reads two positions,
 * which read 32-bit numbers. Each one hands read_record a list of member names and a callback that
 * picks the field by index, so the order of the names and the order of the cases have to change
 * together.
 */
#include "lsp/protocol_records.h"

namespace zephrin::lsp {
namespace {

// Accepts whatever it is given and returns a copy, for members whose shape is left to a later
// reader. It cannot fail, so it adds no error of its own to the record around it.
Result<Json, std::string> read_any(const Json& value) { return value; }

}  // namespace

Result<Position, std::string> read_position(const Json& value) {
  return read_record<Position>(
      value, "struct Position", {"line", "character"}, [](Position& p, std::size_t i, const Json* v) {
        // Index 0 is "line" and the other is "character", following the name list. Swapping the
        // names alone would store each number in the wrong field without an error, as both have
        // the same type.
        return i == 0 ? store(p.line, read_required<std::uint32_t>(v, "line", read_u32))
                      : store(p.character, read_required<std::uint32_t>(v, "character", read_u32));
      });
}

Result<Range, std::string> read_range(const Json& value) {
  return read_record<Range>(value, "struct Range", {"start", "end"}, [](Range& r, std::size_t i, const Json* v) {
    return i == 0 ? store(r.start, read_required<Position>(v, "start", read_position))
                  : store(r.end, read_required<Position>(v, "end", read_position));
  });
}

// Gives Range the same checks and error texts as read_range, so there is a single place to change.
Result<Range, std::string> Range::from_json(Json value) { return read_range(value); }

// Both members are required. An edit that only deletes therefore still has to carry "newText", as
// an empty string.
Result<TextEdit, std::string> read_text_edit(const Json& value) {
  return read_record<TextEdit>(
      value, "struct TextEdit", {"range", "newText"}, [](TextEdit& e, std::size_t i, const Json* v) {
        return i == 0 ? store(e.range, read_required<Range>(v, "range", read_range))
                      : store(e.new_text, read_required<std::string>(v, "newText", read_string));
      });
}

Result<Location, std::string> read_location(const Json& value) {
  return read_record<Location>(value, "struct Location", {"uri", "range"},
                               [](Location& l, std::size_t i, const Json* v) {
                                 return i == 0 ? store(l.uri, read_required<std::string>(v, "uri", read_string))
                                               : store(l.range, read_required<Range>(v, "range", read_range));
                               });
}

Result<RelatedInformation, std::string> read_related_information(const Json& value) {
  return read_record<RelatedInformation>(
      value, "struct RelatedInformation", {"location", "message"},
      [](RelatedInformation& r, std::size_t i, const Json* v) {
        // The name is given twice, in the list and again to read_required; keep the two alike when
        // renaming a member.
        return i == 0 ? store(r.location, read_required<Location>(v, "location", read_location))
                      : store(r.message, read_required<std::string>(v, "message", read_string));
      });
}

Result<Diagnostic, std::string> read_diagnostic(const Json& value) {
  return read_record<Diagnostic>(
      value, "struct Diagnostic", {"range", "severity", "code", "source", "message", "relatedInformation"},
      [](Diagnostic& d, std::size_t i, const Json* v) -> Result<void, std::string> {
        // Only "range" and "message" are required; the others go through read_optional. A new
        // member needs its name in the list and a case at the same index, placed before the last
        // one, since `default` takes whatever index has no case.
        switch (i) {
          case 0: return store(d.range, read_required<Range>(v, "range", read_range));
          case 1: return store(d.severity, read_optional<std::uint8_t>(v, read_u8));
          // Kept as raw JSON because the protocol allows a number or a string here.
          case 2: return store(d.code, read_optional<Json>(v, read_any));
          case 3: return store(d.source, read_optional<std::string>(v, read_string));
          case 4: return store(d.message, read_required<std::string>(v, "message", read_string));
          default:
            // An optional list whose elements are read one by one with read_related_information,
            // so each needs its own location and message.
            return store(d.related_information, read_optional<std::vector<RelatedInformation>>(v, [](const Json& list) {
                           return read_list<RelatedInformation>(list, read_related_information);
                         }));
        }
      });
}

Result<PublishDiagnostics, std::string> read_publish_diagnostics(const Json& value) {
  return read_record<PublishDiagnostics>(
      value, "struct PublishDiagnostics", {"uri", "version", "diagnostics"},
      [](PublishDiagnostics& p, std::size_t i, const Json* v) -> Result<void, std::string> {
        switch (i) {
          case 0: return store(p.uri, read_required<std::string>(v, "uri", read_string));
          case 1: return store(p.version, read_optional<std::int64_t>(v, read_i64));
          default:
            // The elements stay raw JSON, so a malformed diagnostic does not fail the whole
            // notification here. Whoever needs the typed form has to run read_diagnostic on each
            // element and deal with its error there.
            return store(p.diagnostics, read_required<std::vector<Json>>(v, "diagnostics", [](const Json& list) {
                           return read_list<Json>(list, read_any);
                         }));
        }
      });
}

}  // namespace zephrin::lsp
