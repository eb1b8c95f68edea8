// The one table of the tools that zephrin_mcp offers an agent: for each of the sixteen its name,
// description, flags, input and output schemas, the host service it cannot do without and its
// handler. A call looks its name up here once; everything else follows from the entry. Built once
// on first use and never changed.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "agent/services/services.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

class ToolHost;

/// Reads a call's arguments as the tool's request, runs the tool and answers with its result
/// record as JSON. `tool` is the entry's own name, which outlives every call.
using ToolHandler = PendingToolResult<Json> (*)(std::shared_ptr<ToolHost> host, std::string_view tool, Json arguments,
                                                CancellationToken token);

struct ToolDef {
  std::string_view name;
  std::string_view description;
  bool read_only = false;  // the tool only reads state
  ToolService needs = ToolService::None;
  Json input_schema;
  Json output_schema;
  ToolHandler handler = nullptr;

  /// Whether the tool acts on the attached desktop window, and is offered only while one listens.
  bool needs_window() const { return needs == ToolService::Window; }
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
