// The tool results of finished background calls, as the agent loop records them: the frame
// every background result starts from, and the cards of a Python runner job and of a `py`
// execution. Pure; any thread.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>
#include <vector>

struct PythonRunResult;
struct PySessionResult;

// A run's first chips: "cancelled", else "timed out", else "exit N"; then its time.
void AppendRunStatusChips(std::vector<std::string>& chips, bool cancelled, bool timedOut, int exitCode,
                          double seconds);
// Tool name, the call's raw text, the registry's icon (else "⚠") and title (else the call's
// name, else "Tool").
ToolResult BackgroundResultFrame(const ToolInvocation& call, const std::string& toolName);
// Chips: "cancelled", "timed out" or "exit N"; the time; the launcher; "truncated"; the
// connection names as "keys: ...". A script that made files is titled after them, and a
// failure hint (missing package, HTTP 403) is applied.
ToolResult BuildPythonRunnerToolResult(const ToolInvocation& call, const PythonRunResult& run);
// The session's texts and chips, its title as command echo ("/py" without one).
ToolResult BuildPySessionToolResult(const ToolInvocation& call, const PySessionResult& session);
