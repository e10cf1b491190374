// The executors of python_run_script and python_install_package: both check nothing beyond
// their validators, fill the running card and start a job of the window's PythonRunner. GUI
// thread (the tool dispatch).
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

DispatchOutcome ExecutePythonRunScriptTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps);
DispatchOutcome ExecutePythonInstallPackageTool(const ToolInvocation& call, const ToolContext& context,
                                                const DispatchDeps& deps);
