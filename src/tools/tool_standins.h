// Stand-ins for the routines the first executors call and that later subsystems build. Each
// has its real name and signature and does the least: a routine answers "... is not
// available yet.", a look-up finds nothing, a runner never starts. The issue that builds the
// real one deletes its entry here (and moves callers to its header):
//
//   PythonSessionManager                                - the persistent Python session
//                                                         (its cancel flag only)
//
// The executors of catalogue rows whose work lands later answer Failed with "<tool> is not
// available yet."; each issue that builds a tool's executor removes its line below:
//   ExecutePyTool                                             - the persistent Python session
#pragma once

#include "tools/files/read_tools.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class wxEvtHandler;

// The window's persistent Python sessions: what Stop reaches of them.
class PythonSessionManager {
public:
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// Stand-in executors (see the list above).
DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps);
