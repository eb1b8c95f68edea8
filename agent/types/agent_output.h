// A run's output as the agent gets it, bounded by a character budget: console text, dump records
// and the marks of text the capture cap dropped, in the order the run produced them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "agent/types/describe.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"
#include "core/output/run_json.h"
#include "core/overloaded.h"

namespace zephrin::agent {

using core::json::Json;

enum class StreamName { stdout_stream, stderr_stream };

/// One piece of an `AgentOutput`.
struct OutputSegment {
  struct Text {
    StreamName stream = StreamName::stdout_stream;
    std::string text{};      // with the ANSI colour codes the script wrote
    bool truncated = false;  // cut to fit the budget
    bool operator==(const Text&) const = default;
  };
  struct Record {
    Json record{};  // the dump record as the script emitted it (a table's rows may be cut)
    bool operator==(const Record&) const = default;
  };
  struct Dropped {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Dropped&) const = default;
  };

  std::variant<Text, Record, Dropped> alternatives;
  bool operator==(const OutputSegment&) const = default;
};

struct AgentOutput {
  std::vector<OutputSegment> segments{};
  bool truncated = false;  // segments omitted, text shortened or table rows dropped
  std::uint64_t total_segments = 0;
  std::uint64_t omitted_segments = 0;
  std::uint64_t char_limit = 0;
  bool operator==(const AgentOutput&) const = default;

  /// The JSON object of the output, keys in field order.
  static Json serialize(const AgentOutput& output);
  /// The whole result of `get_last_output`.
  static std::expected<Json, ToolError> to_json(AgentOutput output);
};

template <>
struct Describe<StreamName> {
  static constexpr std::string_view name = "StreamName";
  static constexpr std::string_view doc = "Which stream console text came from.";
  static constexpr std::array<EnumVariant, 2> variants{{{"stdout"}, {"stderr"}}};
};

template <>
struct Describe<OutputSegment::Text> {
  static constexpr std::string_view name = "text";
  static constexpr std::string_view doc = "Console text. ANSI colour codes are kept as the script wrote them.";
  static constexpr auto fields = std::tuple{
      field("stream", &OutputSegment::Text::stream),
      field("text", &OutputSegment::Text::text),
      field("truncated", &OutputSegment::Text::truncated)
          .described("Set when this text was cut to fit the character budget.")
          .omitted_when_default(),
  };
};

template <>
struct Describe<OutputSegment::Record> {
  static constexpr std::string_view name = "record";
  static constexpr std::string_view doc =
      "A `dump()` / `dump_table()` / `dump_chart()` record, exactly as the script emitted it:\n"
      "`{\"kind\":\"dump\",\"title\":..,\"type\":..,\"value\":..}`, "
      "`{\"kind\":\"table\",\"columns\":..,\"rows\":..}`,\n"
      "`{\"kind\":\"chart\",..}` or `{\"kind\":\"debug\",\"text\":..}`.";
  static constexpr auto fields = std::tuple{field("record", &OutputSegment::Record::record)};
};

template <>
struct Describe<OutputSegment::Dropped> {
  static constexpr std::string_view name = "dropped";
  static constexpr std::string_view doc =
      "Text the run's own memory cap dropped (a script that printed hundreds of MB).";
  static constexpr auto fields = std::tuple{
      field("lines", &OutputSegment::Dropped::lines),
      field("bytes", &OutputSegment::Dropped::bytes),
  };
};

template <>
struct Describe<OutputSegment> {
  static constexpr std::string_view name = "OutputSegment";
  static constexpr std::string_view doc = "One piece of a run's output.";
  static constexpr std::string_view tag = "kind";

  /// The form `zephrin_cli run --json` gives its output's items.
  static Json write(OutputSegment segment) {
    using S = OutputSegment;
    return std::visit(core::Overloaded{
                          [](S::Text& text) {
                            const auto stream = text.stream == StreamName::stdout_stream ? core::OutputStream::Stdout
                                                                                         : core::OutputStream::Stderr;
                            return core::text_segment_json(stream, text.text, text.truncated);
                          },
                          [](S::Record& record) { return core::record_segment_json(std::move(record.record)); },
                          [](S::Dropped& dropped) { return core::dropped_segment_json(dropped.lines, dropped.bytes); },
                      },
                      segment.alternatives);
  }
};

template <>
struct Describe<AgentOutput> {
  static constexpr std::string_view name = "AgentOutput";
  static constexpr std::string_view doc = "A run's output, bounded.";
  static constexpr auto fields = std::tuple{
      field("segments", &AgentOutput::segments),
      field("truncated", &AgentOutput::truncated)
          .described("True when anything was cut: segments omitted, text shortened, or table rows dropped."),
      field("total_segments", &AgentOutput::total_segments)
          .described("How many segments the run produced in all (`segments` may hold fewer)."),
      field("omitted_segments", &AgentOutput::omitted_segments)
          .described("Segments dropped because the budget ran out."),
      field("char_limit", &AgentOutput::char_limit).described("The budget that applied, in characters."),
  };
};

}  // namespace zephrin::agent
