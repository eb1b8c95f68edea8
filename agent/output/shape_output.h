// A run's captured output cut to a character budget for the agent: console text cut at the budget
// (never inside a character), records kept whole, tables shortened to the rows that fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/types/agent_output.h"
#include "core/output/capture.h"

namespace zephrin::agent {

inline constexpr std::uint64_t kMaxCharBudget = 200000;

/// Absent gives 200000, 0 gives 1, anything else is kept at most 200000.
std::uint64_t char_budget(std::optional<std::uint64_t> requested);

/// The output of a run that captured nothing: no segments, budget 200000.
AgentOutput empty_agent_output();

/// The first `n` characters of `text` and whether more followed.
struct CharPrefix {
  std::string_view prefix;
  std::uint64_t chars = 0;  // characters in `prefix`
  bool cut = false;
};
CharPrefix take_chars(std::string_view text, std::uint64_t n);

/// Characters of the compact JSON text of `value`, as the tool results write it.
std::uint64_t json_char_cost(const Json& value);

/// `capture` shaped to the budget; reads it without changing it.
AgentOutput shape_output(const core::CapturedOutput& capture, std::optional<std::uint64_t> max_chars);

/// `shape_output` with how much of the budget its segments take.
struct ShapedOutput {
  AgentOutput output;
  std::uint64_t used_chars = 0;
};
ShapedOutput shape_output_counted(const core::CapturedOutput& capture, std::optional<std::uint64_t> max_chars);

}  // namespace zephrin::agent
