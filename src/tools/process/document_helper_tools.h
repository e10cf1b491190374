// The executors of the fourteen document helper tools. Each only turns the call into the
// helper's argument text (a resolved source path, a trimmed workbook spec, a resolved PDF path
// above its field map) and hands it to the window's PythonRunner; the helper's JSON and files
// arrive later with the runner's result event. Never Completed: Async when the job started,
// Failed with the tool's own refusal when it did not. GUI thread (the tool dispatch).
#pragma once

#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

DispatchOutcome ExecutePythonHealthTool(const ToolInvocation& call, const ToolContext& context,
                                        const DispatchDeps& deps);
DispatchOutcome ExecuteCsvInspectTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
DispatchOutcome ExecuteCsvReportTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
DispatchOutcome ExecuteCsvToXlsxTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
DispatchOutcome ExecuteXlsxInspectTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
DispatchOutcome ExecuteXlsxReportTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
DispatchOutcome ExecuteXlsxCreateWorkbookTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps& deps);
DispatchOutcome ExecutePdfExtractTextTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
DispatchOutcome ExecutePdfInspectFormTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
DispatchOutcome ExecutePdfFillFormTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
DispatchOutcome ExecuteDocxExtractTextTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps);
DispatchOutcome ExecuteDocxInspectTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
DispatchOutcome ExecuteZipInspectTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
DispatchOutcome ExecuteZipExtractTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
