// The executors of setup_connection, pwd, grep, wait and powershell: little work of their
// own. grep and powershell start their runners and answer Async. GUI thread.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>

DispatchOutcome ExecuteSetupConnectionTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps);
DispatchOutcome ExecutePwdTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteGrepTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteWaitTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecutePowerShellTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);

// A JSON object of at most 512 bytes with "provider" (openrouter, openai, custom or
// chatgpt) and an optional "model_query" string of at most 100 bytes without control bytes.
bool ParseSetupConnectionArgs(const std::string& args, std::string& provider, std::string& modelQuery);
bool ValidateSetupConnectionArgs(const std::string& args, std::string& error);

// What a refused command's first word should have been: another tool, or the right one for
// python, pip, rm, cp, cd, cat, dir and the like; "" when there is nothing to say.
std::string BuildPowerShellHint(const std::string& command);
// "Command rejected by policy: " + reason + the hint, and the allowlist when the reason
// names it.
std::string BuildPowerShellRejection(const std::string& reason, const std::string& command);
