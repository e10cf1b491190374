// Runs one tool call through the checks every road shares: validity, look-up, the
// credential guard of the code-running tools, the executor, and a check of its answer
// against the registration. Runs on the GUI thread and on the generic tool worker.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>

// A bad call is answered with a Failed outcome; an executor's exception passes through.
DispatchOutcome DispatchToolInvocation(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);

// A Failed outcome titled and echoed with the call's name as written.
DispatchOutcome MakeToolError(const ToolInvocation& call, const std::string& message);
// "/" + name + " " + args, or "/" + name when args is empty.
std::string FormatSlashCommand(const std::string& name, const std::string& args);
// The same with only the first line of args (trailing blanks removed).
std::string FormatSlashCommandFirstLine(const std::string& name, const std::string& args);
// The start of an executor's outcome: Completed, its own tool name, registered title and icon.
DispatchOutcome BeginToolOutcome(const ToolInvocation& call, const char* toolName, const char* defaultTitle);
