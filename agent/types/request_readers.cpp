// Each request record's reader, all through the one described reader.
#include "agent/types/log_requests.h"
#include "agent/types/script_requests.h"
#include "agent/types/service_requests.h"
#include "agent/types/tool_args.h"

namespace zephrin::agent {

// Expands to a complete out-of-class member definition, so the uses below take no semicolon.
// Record must already declare from_args with exactly this signature, and the arguments are moved
// on to the reader without a copy.
#define ZEPHRIN_REQUEST_READER(Record)                                                        \
  std::expected<Record, ToolError> Record::from_args(std::string_view tool, Json arguments) { \
    return parse_tool_args<Record>(tool, std::move(arguments));                               \
  }

// A request whose from_args is declared but not listed here still compiles, then fails to link
// once something calls it. Listing one twice is a redefinition error.
ZEPHRIN_REQUEST_READER(RunScriptRequest)
ZEPHRIN_REQUEST_READER(CheckScriptRequest)
ZEPHRIN_REQUEST_READER(FormatScriptRequest)
ZEPHRIN_REQUEST_READER(ExportProjectRequest)
ZEPHRIN_REQUEST_READER(BuildAppRequest)
ZEPHRIN_REQUEST_READER(HoverRequest)
ZEPHRIN_REQUEST_READER(CompleteRequest)
ZEPHRIN_REQUEST_READER(CrateSearchRequest)
ZEPHRIN_REQUEST_READER(ListTabsRequest)
ZEPHRIN_REQUEST_READER(GetOpenScriptRequest)
ZEPHRIN_REQUEST_READER(OpenScriptRequest)
ZEPHRIN_REQUEST_READER(SetOpenScriptRequest)
ZEPHRIN_REQUEST_READER(RunOpenScriptRequest)
ZEPHRIN_REQUEST_READER(GetLastOutputRequest)
ZEPHRIN_REQUEST_READER(ReadAppLogRequest)
ZEPHRIN_REQUEST_READER(MetricsSummaryRequest)

#undef ZEPHRIN_REQUEST_READER

}  // namespace zephrin::agent
