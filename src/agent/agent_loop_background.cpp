// The results of background calls in the agent loop: each runner's payload for the running
// call becomes its tool result, and the turn goes on or, stopped, ends Cancelled.
#include "agent/agent_loop.h"

#include "agent/background_results.h"
#include "agent/powershell_result.h"
#include "agent/tool_call_guards.h"
#include "tools/files/grep_tool.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/py_session_result.h"
#include "tools/process/python_run_result.h"
#include "tools/web/web_fetch_result.h"

ToolResult BuildPowerShellToolResult(const ToolInvocation& call, const CmdResult& run) {
    ToolResult result = BackgroundResultFrame(call, "powershell");
    AppendRunStatusChips(result.chips, run.cancelled, run.timedOut, run.exitCode, run.elapsedSeconds);
    if (run.stdoutCapped) // a capped stderr does not cut what the model reads as output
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

bool AgentLoop::TakeRunningCall(const std::function<bool(const std::string&)>& matches,
                                ToolInvocation& call) {
    if (!m_active || !m_backgroundRunning || !matches(m_runningCall.name))
        return false;
    m_backgroundRunning = false;
    call = std::move(m_runningCall);
    m_runningCall = ToolInvocation();
    m_runningContext = ToolContext();
    return true;
}

bool AgentLoop::TakeRunningCall(const char* tool, ToolInvocation& call) {
    return TakeRunningCall([tool](const std::string& name) { return name == tool; }, call);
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
    FailBackgroundLaunch(call, message);
    return true;
}

void AgentLoop::AbandonStoppedCall() {
    ToolInvocation call;
    if (!TakeRunningCall([](const std::string&) { return true; }, call))
        return;
    ToolResult result = CallResultFrame(call);
    result.chips = {"cancelled"};
    result.error =
        "Cancelled by user: the tool did not report after Stop. A result that arrives later is not "
        "added.";
    FinishBackgroundCall(call, result, true, true);
}

void AgentLoop::FailBackgroundLaunch(const ToolInvocation& call, const std::string& message) {
    // A start failure costs no step; a stopped turn ends in ContinueOrFinish.
    RememberOutputHash(call, true, "");
    AppendToolResult(MakeLaunchFailureResult(call, message), false);
    ContinueOrFinish();
}

bool AgentLoop::OnPythonRunnerFinished(const PythonRunResult& run) {
    ToolInvocation call;
    if (!TakeRunningCall(UsesPythonRunner, call))
        return false;
    ToolResult result = BuildPythonRunnerToolResult(call, run);
    if (m_stopRequested || run.cancelled)
        return FinishBackgroundCall(call, result, true, true);
    if (call.name == "xlsx_create_workbook" && m_queuedCalls.empty() && !run.timedOut) {
        // The workbook is the answer: the turn ends here without asking the model again.
        if (run.exitCode != 0) {
            RecordToolResult(result, true);
            EndTurn(
                AgentEndReason::ToolFailedStop,
                "I couldn't create the Excel workbook. Check the tool details above for the exact error.");
            return true;
        }
        if (!run.artifacts.empty()) {
            RecordToolResult(result, false);
            const std::string& name = run.artifacts.front().name;
            AgentEvent event;
            event.kind = AgentEventKind::TurnComplete;
            event.message = name.empty() ? std::string("I have created the Excel workbook.")
                                         : "I have created the " + name + " Excel workbook.";
            Report(std::move(event));
            EndTurn(AgentEndReason::Normal, "");
            return true;
        }
    }
    return FinishBackgroundCall(call, result, false, true);
}

bool AgentLoop::OnPythonRunnerError(const std::string& message) {
    ToolInvocation call;
    if (!TakeRunningCall(UsesPythonRunner, call))
        return false;
    FailBackgroundLaunch(call, message);
    return true;
}

bool AgentLoop::OnPySessionFinished(const PySessionResult& session) {
    ToolInvocation call;
    if (!TakeRunningCall("py", call))
        return false;
    ToolResult result = BuildPySessionToolResult(call, session);
    return FinishBackgroundCall(call, result, m_stopRequested || session.cancelled, true);
}

bool AgentLoop::OnWebFetchFinished(const WebFetchResult& fetch) {
    ToolInvocation call;
    if (!TakeRunningCall("web_fetch_url", call))
        return false;
    ToolResult result = BuildWebFetchToolResult(call, fetch);
    return FinishBackgroundCall(call, result, m_stopRequested || fetch.cancelled, true);
}

bool AgentLoop::OnWebFetchError(const std::string& message) {
    ToolInvocation call;
    if (!TakeRunningCall("web_fetch_url", call))
        return false;
    FailBackgroundLaunch(call, message);
    return true;
}

bool AgentLoop::OnGrepFinished(const GrepResult& grep) {
    ToolInvocation call;
    if (!TakeRunningCall("grep", call))
        return false;
    ToolResult result = BackgroundResultFrame(call, "grep");
    result.commandEcho = grep.commandEcho;
    result.chips = grep.chips;
    result.output = grep.output;
    result.error = grep.error;
    result.outputLanguage = grep.outputLanguage;
    return FinishBackgroundCall(call, result, m_stopRequested || grep.cancelled, true);
}
