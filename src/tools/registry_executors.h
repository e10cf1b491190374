// The registry executors of open, the file-changing tools, hash, notes, reminders and web
// fetch: each fills the card (icon, title, command echo), calls the routine that does the
// work and copies its answer into the ToolResult; a changed file becomes a file card. All but
// web_fetch_url always answer Completed (a refusal is an error in the result). open and
// web_fetch_url run on the GUI thread; the file-changing tools on the generic tool worker.
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <string>

DispatchOutcome ExecuteOpenTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteWriteTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteOverwriteFileTool(const ToolInvocation& call, const ToolContext& context,
                                         const DispatchDeps& deps);
DispatchOutcome ExecuteWritePowerShellScriptTool(const ToolInvocation& call, const ToolContext& context,
                                                 const DispatchDeps& deps);
DispatchOutcome ExecuteMkdirTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteEditTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteDeleteTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteCopyTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteHashTool(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps);
DispatchOutcome ExecuteNotesAppendTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
DispatchOutcome ExecuteReminderCreateTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
DispatchOutcome ExecuteReminderListTool(const ToolInvocation& call, const ToolContext& context,
                                        const DispatchDeps& deps);
DispatchOutcome ExecuteReminderCancelTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
DispatchOutcome ExecuteWebFetchUrlTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);

// "/copy <source> -> <destination>[ (overwrite)]", or "/copy " and the first line when the
// arguments do not parse ("/copy" alone for an empty first line).
std::string FormatCopyCommandEcho(const std::string& args);
