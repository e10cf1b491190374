// The executor of the py tool: hands the code to the window's session manager, whose
// result arrives later as EVT_PY_SESSION_RESULT. GUI thread.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps);
