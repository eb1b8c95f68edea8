// The writer of each result record, all through the one described writer.
#include "agent/types/agent_output.h"
#include "agent/types/record_writer.h"
#include "agent/types/run_results.h"
#include "agent/types/tool_results.h"
#include "agent/types/window_records.h"

namespace zephrin::agent {

// The result is taken by value and moved through encode_tool_result, so a caller that moves its
// record in avoids copying long output. Text that is not UTF-8 comes back as a ToolError instead
// of JSON.
#define ZEPHRIN_RESULT_WRITER(Record) \
  std::expected<Json, ToolError> Record::to_json(Record result) { return encode_tool_result(std::move(result)); }

// Only records that are a tool result themselves need a line. Parts such as PanicReport or
// Suggestion are reached by write_value through the record that holds them.
ZEPHRIN_RESULT_WRITER(RunScriptResult)
ZEPHRIN_RESULT_WRITER(WindowRunResult)
ZEPHRIN_RESULT_WRITER(CheckScriptResult)
ZEPHRIN_RESULT_WRITER(FormatScriptResult)
ZEPHRIN_RESULT_WRITER(ExportProjectResult)
ZEPHRIN_RESULT_WRITER(BuildAppResult)
ZEPHRIN_RESULT_WRITER(CompleteResult)
ZEPHRIN_RESULT_WRITER(HoverResult)
ZEPHRIN_RESULT_WRITER(CrateSearchResult)
ZEPHRIN_RESULT_WRITER(MetricsSummaryResult)
ZEPHRIN_RESULT_WRITER(ReadAppLogResult)
ZEPHRIN_RESULT_WRITER(ListTabsResult)
ZEPHRIN_RESULT_WRITER(OpenScriptInfo)
ZEPHRIN_RESULT_WRITER(SetScriptResult)
ZEPHRIN_RESULT_WRITER(AgentOutput)

#undef ZEPHRIN_RESULT_WRITER

Json AgentOutput::serialize(const AgentOutput& output) { return write_value(output); }

}  // namespace zephrin::agent
