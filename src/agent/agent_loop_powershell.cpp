// The PowerShell runner's results in the agent loop: the CmdResult of the running
// powershell call becomes its tool result.
#include "agent/agent_loop.h"

#include "agent/powershell_result.h"
#include "tools/process/cmd_runner.h"
#include "tools/tool_dispatch.h"

#include <cstdio>

namespace {

// Two decimals under 10 s, one from 10 s, then "s".
std::string ElapsedChip(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, seconds < 10 ? "%.2fs" : "%.1fs", seconds < 0 ? 0.0 : seconds);
    return buf;
}

} // namespace

ToolResult BuildPowerShellToolResult(const ToolInvocation& call, const CmdResult& run) {
    ToolResult result = BeginToolOutcome(call, "powershell", "PowerShell").result;
    if (run.cancelled)
        result.chips.push_back("cancelled");
    else if (run.timedOut)
        result.chips.push_back("timed out");
    else
        result.chips.push_back("exit " + std::to_string(run.exitCode));
    result.chips.push_back(ElapsedChip(run.elapsedSeconds));
    if (run.truncated)
        result.chips.push_back("truncated");
    if (run.backgroundStopped)
        result.chips.push_back(run.buildHelpersCleaned ? "build helpers cleaned" : "background stopped");
    result.commandEcho = run.command;
    result.output = run.stdoutText;
    result.error = run.stderrText;
    result.outputLanguage = "powershell";
    result.presentedFiles = run.artifacts;
    return result;
}

bool AgentLoop::TakeRunningCall(const char* tool, ToolInvocation& call) {
    if (!m_active || !m_backgroundRunning || m_runningCall.name != tool)
        return false;
    m_backgroundRunning = false;
    call = std::move(m_runningCall);
    m_runningCall = ToolInvocation();
    m_runningContext = ToolContext();
    return true;
}

bool AgentLoop::OnPowerShellFinished(const CmdResult& run) {
    ToolInvocation call;
    if (!TakeRunningCall("powershell", call))
        return false;
    ToolResult result = BuildPowerShellToolResult(call, run);
    return FinishBackgroundCall(call, result, run.cancelled || m_stopRequested, true);
}

bool AgentLoop::OnPowerShellError(const std::string& message) {
    ToolInvocation call;
    if (!TakeRunningCall("powershell", call))
        return false;
    ToolResult result = BeginToolOutcome(call, "powershell", "PowerShell").result;
    result.commandEcho = call.args;
    result.outputLanguage = "powershell";
    result.error = message;
    result.chips = {"error"};
    return FinishBackgroundCall(call, result, m_stopRequested, true);
}
