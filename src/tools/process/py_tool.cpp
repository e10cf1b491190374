#include "tools/process/py_tool.h"

#include "tools/files/python_source_reading.h"
#include "tools/process/python_args.h"
#include "tools/process/python_session_manager.h"
#include "tools/tool_dispatch.h"

DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps) {
    DispatchOutcome outcome = BeginToolOutcome(call, "py", "Python Session");
    outcome.result.icon = "\xF0\x9F\x90\x8D";
    outcome.result.outputLanguage.clear();
    outcome.result.commandEcho = PyCommandEcho(call.args);
    auto fail = [&](const std::string& message) {
        outcome.status = DispatchStatus::Failed;
        outcome.result.error = message;
        outcome.result.chips = {"error"};
        return outcome;
    };
    if (!deps.pySessions)
        return fail("Python session manager not available in this context.");
    // The size limit holds for the text that is sent, as the validator checks it; an
    // oversized call is told so, never that the session is busy.
    std::string error;
    if (!ValidatePyArgs(call.args, error))
        return fail(error);
    const std::string code = PyCodeToSend(call.args);
    if (std::string refusal = PythonMisreadSourceRefusal(code, false); !refusal.empty()) {
        fail(refusal);
        outcome.result.chips = {"blocked", kMisreadSourceChip};
        return outcome;
    }
    if (!deps.pySessions->ExecAsync(code, context.cwd,
                                    context.toolTimeoutMs == 0 ? 30000 : context.toolTimeoutMs))
        return fail("Could not start the py execution (another session execution is already in flight).");
    outcome.status = DispatchStatus::Async;
    return outcome;
}
