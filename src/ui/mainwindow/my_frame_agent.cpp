// The main window as the agent loop's sink: its events become transcript content, the
// busy and approval states and one agent trace line each; a turn that ends normally gets
// the receipt check of its final reply.
#include "ui/mainwindow/my_frame.h"

#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "mainwindow/receipt_check.h"
#include "models/model_switcher.h"
#include "runtime/local_models.h"
#include "transport/chat_request.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/transcript/chat_display.h"

// The trace is written before the event is handled, so it also records the kinds that show
// nothing, and its line comes before any effect the handler has.
void MyFrame::OnAgentEvent(const AgentEvent& event) {
    WriteAgentTrace(event);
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

void MyFrame::WriteAgentTrace(const AgentEvent& event) {
    m_agentTrace.Write(event);
}

std::string MyFrame::MakeAgentTracePath() {
    return m_agentTrace.MakePath();
}

void MyFrame::OnLoopBegin() {}

// Runs at the start of each model step, so a turn with three steps opens three assistant messages.
// The previous request is finished and the detector and shown length are reset first, because the
// new reply's text is counted from zero.
void MyFrame::OnIterationBegin() {
    m_launcher->Finish();
    m_streamDetector.Reset();
    m_shownVisibleLength = 0;
    m_chatDisplay->BeginAssistantMessage(ModelDisplayName(m_modelSwitcher->EffectiveModelId()),
                                         Theme().assistant_accent);
    m_turnPhase = TurnPhase::Generating;
    SetBusy(true);
}

void MyFrame::OnToolBlock(const ToolBlock& block, bool startExpanded) {
    m_chatDisplay->AppendToolBlock(block, startExpanded);
}

void MyFrame::OnApprovalRequired(const ToolBlock& block) {
    // The event's block is const, so a copy carries the approval flag. The card goes in before the
    // approval state is set, so the user can see what is being asked.
    ToolBlock card = block;
    card.requiresApproval = true;
    m_chatDisplay->AppendToolBlock(card, false);
    SetApprovalPending(true);
}

// An empty message adds nothing to the transcript or the history.
void MyFrame::OnTurnComplete(const std::string& message) {
    if (message.empty())
        return;
    const std::string model = m_modelSwitcher->EffectiveModelId();
    m_chatDisplay->AppendAssistantMessage(ModelDisplayName(model), message, Theme().assistant_accent);
    // An empty assistant entry at the end is filled instead of followed by a second one. A history
    // of user, empty assistant becomes user, reply; a history ending with the user gets the reply
    // appended.
    if (m_chatHistory->IsTrailingAssistantEmpty())
        m_chatHistory->SetLastAssistantContent(message);
    else
        m_chatHistory->AddAssistantMessage(message, model);
}

// The stream is finished and the window freed before the save and any waiting model switch, so the
// switch starts from an idle window with its conversation already saved.
void MyFrame::OnLoopEnd(AgentEndReason reason, const std::string& message) {
    if (!message.empty())
        m_chatDisplay->AppendSystemMessage(message);
    m_launcher->Finish();
    m_streamDetector.Reset();
    m_shownVisibleLength = 0;
    SetBusy(false);
    m_chatDisplay->ClearArtifactsTarget();
    if (reason == AgentEndReason::Normal)
        RunReceiptCheck();
    if (!m_chatHistory->m_messages.empty())
        m_conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
    if (!m_deferredModelSwitch.empty()) {
        // Moved out and cleared before the switch, so the request is used at most once. A turn
        // that ended any other way than normally, or a closing window, drops it.
        const std::string model = std::move(m_deferredModelSwitch);
        m_deferredModelSwitch.clear();
        if (reason == AgentEndReason::Normal && !m_closing) {
            m_modelSwitcher->SwitchModel(model);
            if (m_input)
                m_input->SetFocus();
        }
    }
}

// Looks for values in the reply that nothing backs. With no folders to scan the notice appears at
// once; otherwise it waits for the worker's result in OnReceiptCheckDone.
void MyFrame::RunReceiptCheck() {
    if (!m_chatHistory || !m_chatDisplay)
        return;
    std::vector<std::string> values = UnbackedReplyValues(m_chatHistory->m_messages);
    if (values.empty())
        return;
    std::vector<std::string> folders = ReceiptScanFolders(BuildToolContext().cwd);
    if (folders.empty()) {
        m_chatDisplay->InsertSystemMessageAboveActive(BuildReceiptNotice(values));
        return;
    }
    // The folders may hold hundreds of files: read on a worker, never here.
    ++m_receiptChecksInFlight;
    // The alive token goes along with the window pointer, because the window can close while the
    // scan runs.
    StartReceiptScan(this, m_alive, std::move(values), std::move(folders));
}

void MyFrame::OnReceiptCheckDone(wxCommandEvent& event) {
    // Counted down before the closing test, so a result that is not shown still ends its check;
    // the guard keeps the count from going below zero.
    if (m_receiptChecksInFlight > 0)
        --m_receiptChecksInFlight;
    if (m_closing || !m_chatDisplay)
        return;
    // An empty string from the scan means there is nothing to report.
    const std::string notice = WxStringToUtf8(event.GetString());
    if (!notice.empty())
        m_chatDisplay->InsertSystemMessageAboveActive(notice);
}
