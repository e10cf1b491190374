// The wait tool's pure parts: its argument text "<seconds> [reason]" and the frame of its
// result card. The loop itself starts the window's wait timer (AgentLoop::StartWait). Pure.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>

inline constexpr int kWaitMinSeconds = 15;
inline constexpr int kWaitMaxSeconds = 600;

// Seconds in 15..600 as plain decimal digits, then an optional reason (trimmed, inner
// blanks kept). False for anything else, without overflow on long digit runs.
bool ParseWaitArgs(const std::string& args, int& seconds, std::string& reason);
// Tool name "wait", the call's raw text, the registry's icon and title, the slash form.
ToolResult MakeWaitResultFrame(const ToolInvocation& call);
