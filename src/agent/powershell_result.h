// The tool result of a finished powershell call, as the agent loop records it. Pure.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

struct CmdResult;

// Chips: "cancelled", else "timed out", else "exit <code>"; the elapsed time; "truncated";
// "build helpers cleaned" or "background stopped". Output, error and file cards from the run.
ToolResult BuildPowerShellToolResult(const ToolInvocation& call, const CmdResult& run);
