#include "agent/agent_standins.h"

#include "agent/agent_loop.h"
#include "agent/agent_text.h"
#include "agent/tool_call_guards.h"
#include "tools/credential_guard.h"
#include "tools/tool_registry.h"
#include "tools/tool_standins.h"

bool BuildFolderGrantCard(const ToolInvocation&, const ToolContext&, ApprovalCard& out) {
    out = ApprovalCard();
    return false;
}

bool BuildApprovalCard(const ToolInvocation& call, const ToolContext&, ApprovalCard& out) {
    out = ApprovalCard();
    if (!call.valid)
        return false;
    // The credential guard refuses such a call when it is dispatched.
    if (IsCredentialGuardedTool(call.name) && !FindCredentialAccess(call.args).empty())
        return false;
    if (call.name == "powershell") {
        if (!ClassifyPowerShellCommand(call.args).needsApproval)
            return false;
        out.reason =
            "This PowerShell command falls outside the automatic read-only inspection profile and must be "
            "reviewed before execution.";
    } else {
        const ToolSpec* spec = GetToolRegistry().FindTool(call.name);
        if (!spec || spec->safety.approval != 2)
            return false;
        out.reason = "This tool performs a destructive or irreversible action.";
    }
    const std::string title = ToolTitleFor(call.name);
    out.required = true;
    out.card.icon = "\xE2\x9A\xA0"; // U+26A0
    out.card.title = "Approval Required";
    out.card.chips = {"pending", title};
    out.card.commandEcho = ToolCallSlashForm(call);
    out.card.output = "Approval required: " + title + "\n\nReason: " + out.reason;
    return true;
}

bool AgentLoop::StartWait(const ToolInvocation& call, const ToolContext&) {
    RememberOutputHash(call, true, "");
    AppendResultAndContinue(MakeLaunchFailureResult(call, "wait is not available yet."), false);
    return true;
}
