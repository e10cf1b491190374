/*
 * Each wait call gets a launch-failure result at once, so no wait starts and OnWaitFinished claims
 * no result.
 */
#include "agent/agent_standins.h"

#include "agent/agent_loop.h"
#include "agent/tool_call_guards.h"

bool AgentLoop::StartWait(const ToolInvocation& call, const ToolContext&) {
    RememberOutputHash(call, true, "");
    AppendResultAndContinue(MakeLaunchFailureResult(call, "wait is not available yet."), false);
    return true;
}

bool AgentLoop::OnWaitFinished(const WaitResult&) {
    return false;
}
