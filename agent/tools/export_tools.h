// export_project and build_app: the two tools that write outside the home folder, each after its
// paths passed their checks and the user (through a listening window) agreed.
#pragma once

#include <memory>

#include "agent/services/services.h"
#include "agent/tools/tool_host.h"
#include "agent/types/script_requests.h"
#include "agent/types/tool_results.h"

namespace zephrin::agent {

PendingToolResult<ExportProjectResult> export_project(std::shared_ptr<ToolHost> host, ExportProjectRequest request,
                                                      CancellationToken token);

/// Builds the script's package under <home>/exports in release mode and puts the program at
/// `output_exe`: a new file, or one that replaces a program (a regular file with an execute bit),
/// never a folder, a link or a data file.
PendingToolResult<BuildAppResult> build_app(std::shared_ptr<ToolHost> host, BuildAppRequest request,
                                            CancellationToken token);

}  // namespace zephrin::agent
