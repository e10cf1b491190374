/*
 * Turns the events of the agent loop into transcript entries, history and window state.
 * OnAgentEvent traces an event and passes it to its handler: an iteration opens an assistant
 * message and marks the window busy, a completed turn stores the reply, and the end of the loop
 * clears the busy state and saves. After a normal end the receipt check reports at once or starts
 * a scan, whose result comes back as an event to OnReceiptCheckDone.
 */
#include "ui/mainwindow/agent_sink_controller.h"

#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "mainwindow/receipt_check.h"
#include "app/local_models.h"
#include "ui/transcript/chat_display.h"

#include <utility>
#include <vector>

AgentSinkController::AgentSinkController(ChatDisplay* display, ChatHistory** history, const ThemeData* theme,
                                         WeakAliveToken alive)
    : m_display(display), m_history(history), m_theme(theme), m_alive(std::move(alive)) {
    Bind(EVT_RECEIPT_CHECK_DONE, &AgentSinkController::OnReceiptCheckDone, this);
}

void AgentSinkController::OnAgentEvent(const AgentEvent& event) {
    m_trace.Write(event);
    switch (event.kind) {
    case AgentEventKind::LoopBegin:
        OnLoopBegin();
        break;
    case AgentEventKind::IterationBegin:
        OnIterationBegin();
        break;
    case AgentEventKind::ToolOutput:
    case AgentEventKind::AgentStatus:
    case AgentEventKind::Error:
    case AgentEventKind::FileCreated:
    case AgentEventKind::EditApplied:
    case AgentEventKind::DirectoryCreated:
    case AgentEventKind::FileDeleted:
        OnToolBlock(event.block, event.startExpanded);
        break;
    case AgentEventKind::ApprovalRequired:
        OnApprovalRequired(event.block);
        break;
    case AgentEventKind::TurnComplete:
        OnTurnComplete(event.message);
        break;
    case AgentEventKind::LoopEnd:
        OnLoopEnd(event.reason, event.message);
        break;
    default:
        break; // a ToolCall only leaves its trace line
    }
}

void AgentSinkController::FinishModelRequest() {
    if (m_cb.finishModelRequest)
        m_cb.finishModelRequest();
}

void AgentSinkController::SetBusy(bool busy) {
    StateOf(m_cb.window).SetBusy(busy);
}

void AgentSinkController::OnLoopBegin() {}

void AgentSinkController::OnIterationBegin() {
    // Closes the previous request before the next assistant message is opened.
    FinishModelRequest();
    m_display->BeginAssistantMessage(ModelDisplayName(ReplyModelId()), m_theme->assistant_accent);
    if (m_cb.markGenerating)
        m_cb.markGenerating();
    SetBusy(true);
}

void AgentSinkController::OnToolBlock(const ToolBlock& block, bool startExpanded) {
    m_display->AppendToolBlock(block, startExpanded);
}

void AgentSinkController::OnApprovalRequired(const ToolBlock& block) {
    // The event's block is const, so the approval flag is set on a copy.
    ToolBlock card = block;
    card.requiresApproval = true;
    m_display->AppendToolBlock(card, false);
    if (m_cb.setApprovalPending)
        m_cb.setApprovalPending(true);
}

void AgentSinkController::OnTurnComplete(const std::string& message) {
    ChatHistory* history = History();
    if (message.empty() || !history)
        return;
    const std::string model = ReplyModelId();
    m_display->AppendAssistantMessage(ModelDisplayName(model), message, m_theme->assistant_accent);
    // An empty assistant entry at the end is filled in. Adding a new one regardless would leave
    // the empty entry in front of the real reply.
    if (history->IsTrailingAssistantEmpty())
        history->SetLastAssistantContent(message);
    else
        history->AddAssistantMessage(message, model);
}

void AgentSinkController::OnLoopEnd(AgentEndReason reason, const std::string& message) {
    if (!message.empty())
        m_display->AppendSystemMessage(message);
    FinishModelRequest();
    SetBusy(false);
    m_display->ClearArtifactsTarget();
    if (reason == AgentEndReason::Normal)
        RunReceiptCheck();
    const ChatHistory* history = History();
    // A conversation without messages is not saved.
    if (history && !history->m_messages.empty())
        StateOf(m_cb.window).SaveConversation();
    // Taking the held-back switch also clears it, so it is taken however the loop ended. After
    // another kind of end, or while the window closes, it is dropped and does not carry over to a
    // later turn.
    const std::string model = m_cb.takeDeferredModelSwitch ? m_cb.takeDeferredModelSwitch() : std::string();
    if (!model.empty() && reason == AgentEndReason::Normal && !Closing() && m_cb.switchModel)
        m_cb.switchModel(model);
}

void AgentSinkController::RunReceiptCheck() {
    const ChatHistory* history = History();
    if (!history || !m_display)
        return;
    std::vector<std::string> values = UnbackedReplyValues(history->m_messages);
    if (values.empty())
        return;
    std::vector<std::string> folders = ReceiptScanFolders(m_cb.toolCwd ? m_cb.toolCwd() : std::string());
    // With no folder to search, no file could back the values, so the notice is shown without a
    // scan.
    if (folders.empty()) {
        m_display->InsertSystemMessageAboveActive(BuildReceiptNotice(values));
        return;
    }
    // The folders may hold hundreds of files: read on a worker, never here.
    ++m_receiptChecksInFlight;
    StartReceiptScan(this, m_alive, std::move(values), std::move(folders));
}

void AgentSinkController::OnReceiptCheckDone(wxCommandEvent& event) {
    // Lowered before the closing test, so that the count also falls when the notice is dropped.
    if (m_receiptChecksInFlight > 0)
        --m_receiptChecksInFlight;
    if (Closing() || !m_display)
        return;
    const std::string notice = WxStringToUtf8(event.GetString());
    // An empty text means that the scan left nothing to report.
    if (!notice.empty())
        m_display->InsertSystemMessageAboveActive(notice);
}
