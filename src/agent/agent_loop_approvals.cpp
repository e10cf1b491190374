// The user's answers to the card that holds a call: grant, approve (once or for the chat)
// and deny. Stop while a card waits is CancelPendingApproval, beside the loop's turn.
#include "agent/agent_loop.h"

#include "conversation/chat_history.h"

ToolInvocation AgentLoop::TakePendingCall(ToolContext* context, std::string* grantFolder) {
    ToolInvocation call = std::move(m_pendingCall);
    if (context)
        *context = std::move(m_pendingContext);
    if (grantFolder)
        *grantFolder = std::move(m_pendingGrantFolder);
    m_approvalPending = false;
    m_pendingCall = ToolInvocation();
    m_pendingContext = ToolContext();
    m_pendingGrantFolder.clear();
    return call;
}

bool AgentLoop::ApprovePending(bool trustChat) {
    if (!m_active || !m_approvalPending)
        return false;
    ToolContext context;
    std::string grantFolder;
    const ToolInvocation call = TakePendingCall(&context, &grantFolder);
    ChatHistory* history = History();
    if (!grantFolder.empty()) {
        // The grant alone approves nothing: the call goes through the whole gate again.
        if (history && history->GrantFolderAccess(grantFolder))
            return DispatchToolCall(call);
        AppendToolResult(
            BuildNotExecutedResult(call, "Folder access could not be granted. Tool was not executed."),
            false);
        ContinueOrFinish();
        return true;
    }
    if (trustChat && history)
        history->m_trustAllTools = true;
    if (!context.connectionPlan.empty())
        m_confirmedConnectionPlans.insert(context.connectionPlan);
    return RunToolCall(call, context);
}

bool AgentLoop::DenyPending() {
    if (!m_active || !m_approvalPending)
        return false;
    const ToolInvocation call = TakePendingCall(nullptr, nullptr);
    m_pendingNotice.clear();
    AppendToolResult(BuildNotExecutedResult(call, "Denied by user. Tool was not executed."), false);
    MarkQueuedNotExecuted("an earlier tool call in this batch was denied by the user.");
    ContinueOrFinish();
    return true;
}
