/*
 * Fits captured output into a character budget. shape_output_counted hands the segments in order
 * to a Shaper, which adds up the characters used as it goes. Text is cut between characters, a
 * record is kept whole or, if it is a table, with fewer rows, and what finds no room is counted as
 * omitted. The count is returned beside the output, so a caller that changes the text afterwards
 * can still hold it to the same limit.
 */
#include "agent/output/shape_output.h"

#include <algorithm>
#include <string>

#include "agent/types/request_bounds.h"
#include "core/text/utf8.h"

namespace zephrin::agent {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so counting all other bytes counts characters:
// of the two bytes of "é", 0xC3 counts and 0xA9 does not.
bool is_lead_byte(unsigned char byte) { return (byte & 0xC0) != 0x80; }

StreamName stream_name(core::OutputStream stream) {
  return stream == core::OutputStream::Stderr ? StreamName::stderr_stream : StreamName::stdout_stream;
}

/// A shortened copy of a table record whose first rows fit in `remaining`, with the estimate it
/// uses; none when not even one row fits, or when the estimate says every row would.
std::optional<std::pair<Json, std::uint64_t>> cut_table(const Json& record, std::uint64_t remaining) {
  if (!record.is_object()) return std::nullopt;
  const auto kind = record.find("kind");
  const auto rows = record.find("rows");
  if (kind == record.end() || *kind != "table" || rows == record.end() || !rows->is_array() || rows->empty())
    return std::nullopt;
  // Each row adds its own cost plus 1. With columns costing 20, rows costing 15 each and 120
  // remaining, the estimate goes 84, 100, 116; a third row would make 132, so two rows are taken
  // and 116 is charged.
  std::uint64_t estimate = 64;
  if (const auto columns = record.find("columns"); columns != record.end()) estimate += json_char_cost(*columns);
  std::size_t taken = 0;
  for (const Json& row : *rows) {
    const std::uint64_t next = estimate + json_char_cost(row) + 1;
    if (next > remaining) break;
    estimate = next;
    ++taken;
  }
  // record() calls this only for a record that is over the room left. If the estimate still fits
  // all rows, the excess lies in other fields, and dropping rows is not tried.
  if (taken == 0 || taken == rows->size()) return std::nullopt;
  const std::size_t total_rows = rows->size();
  Json copy = Json::object();
  for (const auto& [key, value] : record.items()) {
    if (key == "rows") {
      copy[key] = Json(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(taken));
    } else {
      copy[key] = value;
    }
  }
  copy["truncated"] = true;
  // A `total_rows` the record already carries is kept, while `truncated` and `shown_rows` are
  // overwritten.
  if (!copy.contains("total_rows")) copy["total_rows"] = total_rows;
  copy["shown_rows"] = taken;
  return std::pair{std::move(copy), estimate};
}

class Shaper {
 public:
  explicit Shaper(std::uint64_t budget) { out_.char_limit = budget; }

  void text(core::OutputStream stream, std::string_view text) {
    if (text.empty()) return;
    if (!out_.segments.empty()) {
      if (auto* last = std::get_if<OutputSegment::Text>(&out_.segments.back().alternatives);
          last && last->stream == stream_name(stream)) {
        // Text after a cut must not be appended, or the segment would run on across a gap that
        // nothing marks.
        if (last->truncated) return;
        const CharPrefix taken = take_chars(text, room());
        last->text.append(taken.prefix);
        used_ += taken.chars;
        if (taken.cut) last->truncated = out_.truncated = true;
        return;
      }
    }
    // Counted before the budget test, so the total includes omitted segments. Text joined to the
    // previous segment above does not count again.
    ++out_.total_segments;
    if (used_ >= budget()) return omit();
    const CharPrefix taken = take_chars(text, room());
    used_ += taken.chars;
    out_.truncated = out_.truncated || taken.cut;
    out_.segments.emplace_back(OutputSegment::Text{stream_name(stream), std::string(taken.prefix), taken.cut});
  }

  void record(const core::DumpRecord& record) {
    ++out_.total_segments;
    if (used_ >= budget()) return omit();
    Json value = record.value();
    const std::uint64_t cost = json_char_cost(value);
    if (used_ + cost <= budget()) {
      used_ += cost;
      out_.segments.emplace_back(OutputSegment::Record{std::move(value)});
      return;
    }
    auto cut = cut_table(value, room());
    // An omitted record uses no budget, so a smaller segment after it can still be kept.
    if (!cut) return omit();
    used_ += cut->second;
    out_.truncated = true;
    out_.segments.emplace_back(OutputSegment::Record{std::move(cut->first)});
  }

  // Costs nothing and is kept even when the budget is spent, so the loss stays visible. Text after
  // the marker starts a new segment, even on the same stream.
  void dropped(std::uint64_t lines, std::uint64_t bytes) {
    ++out_.total_segments;
    out_.segments.emplace_back(OutputSegment::Dropped{lines, bytes});
  }

  ShapedOutput finish() && { return ShapedOutput{std::move(out_), used_}; }

 private:
  std::uint64_t budget() const { return out_.char_limit; }
  // Compared before subtracting, because the counts are unsigned and a negative difference would
  // wrap to a huge room.
  std::uint64_t room() const { return used_ >= budget() ? 0 : budget() - used_; }
  void omit() {
    ++out_.omitted_segments;
    out_.truncated = true;
  }

  // Each segment is made in place from its alternative: g++ 12 false warning, see ARCHITECTURE.md
  // (a moved variant).
  AgentOutput out_;
  std::uint64_t used_ = 0;
};

}  // namespace

std::uint64_t char_budget(std::optional<std::uint64_t> requested) { return bounded_count(requested, kOutputChars); }

AgentOutput empty_agent_output() {
  AgentOutput output;
  output.char_limit = kMaxCharBudget;
  return output;
}

CharPrefix take_chars(std::string_view text, std::uint64_t n) {
  std::uint64_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_lead_byte(static_cast<unsigned char>(text[i]))) continue;
    // The cut shows only at the start of character n + 1, so the prefix ends on a whole character.
    // For "aéb", 4 bytes, n = 2 gives the first 3 bytes with `cut` true, and n = 3 gives the whole
    // text with `cut` false. The prefix is a view into `text`, which has to outlive it.
    if (chars == n) return CharPrefix{text.substr(0, i), chars, true};
    ++chars;
  }
  return CharPrefix{text, chars, false};
}

std::uint64_t json_char_cost(const Json& value) {
  return core::utf8_char_count(core::json::to_text(value));
}

AgentOutput shape_output(const core::CapturedOutput& capture, std::optional<std::uint64_t> max_chars) {
  return shape_output_counted(capture, max_chars).output;
}

ShapedOutput shape_output_counted(const core::CapturedOutput& capture, std::optional<std::uint64_t> max_chars) {
  Shaper shaper(char_budget(max_chars));
  for (const core::CapturedSegment& segment : capture.segments) {
    std::visit(
        [&shaper](const auto& piece) {
          using P = std::decay_t<decltype(piece)>;
          if constexpr (std::is_same_v<P, core::CapturedSegment::Text>) {
            shaper.text(piece.stream, piece.text);
          } else if constexpr (std::is_same_v<P, core::CapturedSegment::Record>) {
            shaper.record(piece.record);
          } else {
            // Takes whatever alternative is neither text nor record, so a new kind of segment
            // without `lines` and `bytes` fails to compile here.
            shaper.dropped(piece.lines, piece.bytes);
          }
        },
        segment.value);
  }
  return std::move(shaper).finish();
}

}  // namespace zephrin::agent
