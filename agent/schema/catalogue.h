// The sixteen tools that zephrin_mcp offers an agent: name, description, flags and the input and
// output schemas, built once on first use and never changed.
#pragma once

#include <string_view>
#include <vector>

#include "agent/types/json.h"

namespace zephrin::agent {

struct ToolDef {
  Json input_schema;
  Json output_schema;
  std::string_view name;
  std::string_view description;
  bool read_only = false;  // the tool only reads state
  bool window = false;     // the tool needs the attached desktop window
};

/// The sixteen entries in catalogue order, freshly built.
std::vector<ToolDef> tools_catalogue();

/// The process-wide catalogue: built by the first reader (others wait for it), then read
/// without a lock.
class ToolCatalogue {
 public:
  const std::vector<ToolDef>& entries() const;
  auto begin() const { return entries().begin(); }
  auto end() const { return entries().end(); }
  std::size_t size() const { return entries().size(); }
  /// The entry named exactly `name`, or nullptr.
  const ToolDef* find(std::string_view name) const;
};

inline constexpr ToolCatalogue TOOL_CATALOGUE{};

}  // namespace zephrin::agent
