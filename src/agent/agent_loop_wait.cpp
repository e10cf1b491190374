// The wait tool: the loop pauses its own turn on the window's one-shot timer, within a
// budget of wait seconds per turn, and a finished wait costs no tool step.
#include "agent/agent_loop.h"

#include "agent/agent_text.h"
#include "agent/background_results.h"
#include "agent/tool_call_guards.h"
#include "agent/wait_tool.h"
#include "tools/process/wait_executor.h"

#include <algorithm>

namespace {

bool IsWaitSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Fixed notation: two decimals under 10 s, none from 10 s on.
std::string WaitedChip(double seconds) {
    if (!(seconds > 0))
        seconds = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, seconds < 10 ? "%.2fs" : "%.0fs", seconds);
    return buf;
}

} // namespace

bool ParseWaitArgs(const std::string& args, int& seconds, std::string& reason) {
    seconds = 0;
    reason.clear();
    size_t i = 0;
    while (i < args.size() && IsWaitSeparator(args[i]))
        ++i;
    if (i == args.size())
        return false;
    long value = 0;
    size_t end = i;
    for (; end < args.size() && !IsWaitSeparator(args[end]); ++end) {
        const char c = args[end];
        if (c < '0' || c > '9')
            return false;
        if (value <= 100000) // past this the range test fails anyway
            value = value * 10 + (c - '0');
    }
    if (value < kWaitMinSeconds || value > kWaitMaxSeconds)
        return false;
    seconds = static_cast<int>(value);
    size_t first = end;
    while (first < args.size() && IsWaitSeparator(args[first]))
        ++first;
    size_t last = args.size();
    while (last > first && IsWaitSeparator(args[last - 1]))
        --last;
    reason = args.substr(first, last - first);
    return true;
}

ToolResult MakeWaitResultFrame(const ToolInvocation& call) {
    ToolResult result = BackgroundResultFrame(call, "wait");
    result.commandEcho = ToolCallSlashForm(call);
    return result;
}

bool AgentLoop::StartWait(const ToolInvocation& call, const ToolContext& context) {
    int seconds = 0;
    std::string reason;
    ToolResult result;
    if (!ParseWaitArgs(call.args, seconds, reason)) {
        result = MakeWaitResultFrame(call);
        result.chips = {"error"};
        result.error = "wait args must be '<seconds> [reason]' with seconds " +
                       std::to_string(kWaitMinSeconds) + "-" + std::to_string(kWaitMaxSeconds) + ".";
    } else if (const int remaining = m_waitBudgetSeconds - m_waitUsedSeconds; seconds > remaining) {
        result = MakeWaitResultFrame(call);
        result.chips = {"blocked", "wait budget"};
        result.error = "Wait budget exhausted for this turn (" + std::to_string(m_waitUsedSeconds) +
                       "s used of " + std::to_string(m_waitBudgetSeconds) + "s; " +
                       std::to_string(std::max(remaining, 0)) + "s remaining, " + std::to_string(seconds) +
                       "s requested). Do not call wait again this turn. Report the current status of the "
                       "monitored work from the evidence you already have, tell the user it is still in "
                       "progress, and suggest they ask you to check again later.";
    } else if (m_waitExecutor && m_waitExecutor->Start(seconds, reason)) {
        m_waitUsedSeconds += seconds; // charged whole, whatever happens later
        HoldBackgroundCall(call, context);
        return true;
    } else {
        result = MakeLaunchFailureResult(call, "The wait timer is unavailable or already running.");
    }
    RememberOutputHash(call, true, "");
    AppendResultAndContinue(result, false);
    return true;
}

bool AgentLoop::OnWaitFinished(const WaitResult& wait) {
    ToolInvocation call;
    if (!TakeRunningCall("wait", call))
        return false;
    const bool stopped = m_stopRequested || wait.cancelled;
    ToolResult result = MakeWaitResultFrame(call);
    result.chips = {stopped ? "cancelled" : "waited", WaitedChip(wait.elapsedSeconds)};
    result.output = "Waited " + std::to_string(wait.seconds) + " seconds";
    if (!wait.reason.empty())
        result.output += " (" + wait.reason + ")";
    result.output += ".";
    if (!stopped) {
        result.output += " Wait budget this turn: " + std::to_string(m_waitUsedSeconds) + "s used of " +
                         std::to_string(m_waitBudgetSeconds) +
                         "s. Run ONE status check now; if the work is still in progress, you may wait again.";
        m_recentCalls.clear(); // the status check after a wait is no repetition
    }
    return FinishBackgroundCall(call, result, stopped, false);
}
