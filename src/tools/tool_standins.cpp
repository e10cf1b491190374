#include "tools/tool_standins.h"

#include "tools/tool_dispatch.h"

namespace {

DispatchOutcome NotAvailableOutcome(const ToolInvocation& call, const char* tool) {
    DispatchOutcome outcome = BeginToolOutcome(call, tool, tool);
    outcome.status = DispatchStatus::Failed;
    outcome.result.commandEcho = FormatSlashCommandFirstLine(tool, call.args);
    outcome.result.chips = {"error"};
    outcome.result.error = std::string(tool) + " is not available yet.";
    return outcome;
}

} // namespace

DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotAvailableOutcome(call, "py");
}
