// AgentSinkController: the window's side of the agent loop. Each loop event leaves one
// agent trace line and becomes transcript content, history or a change of the window's
// busy and approval states; a turn that ends normally gets the receipt check of its final
// reply (the file scan on a worker, its notice posted back here).
// GUI thread only; owned by the window, which outlives it and the loop it is handed to.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "agent/agent_events.h"
#include "agent/agent_trace.h"
#include "app/post_event.h"

#include <wx/event.h>

#include <functional>
#include <string>

class ChatDisplay;
class ChatHistory;
struct ThemeData;

class AgentSinkController : public wxEvtHandler, public AgentEventSink {
public:
    // What the sink asks of the window; an empty callback does nothing (or answers empty).
    struct Callbacks {
        // The request in flight is over and the stream road starts afresh.
        std::function<void()> finishModelRequest;
        // The turn generates again (after a tool result or an approval).
        std::function<void()> markGenerating;
        std::function<void(bool)> setApprovalPending;
        // The model id the reply is shown and stored under.
        std::function<std::string()> replyModelId;
        // The conversation's tool working folder, where the receipt check looks for files.
        std::function<std::string()> toolCwd;
        const ChatWindowState* window = nullptr; // closing, busy, saving, prewarm
        // The model switch held back during the turn, cleared by taking it.
        std::function<std::string()> takeDeferredModelSwitch;
        // Runs a held-back switch after a normal end of the turn.
        std::function<void(const std::string&)> switchModel;
    };

    // history: the window's slot of its current conversation, read at every use. theme: the
    // window's theme, read at every use. alive: the window's token, guarding the scan's notice.
    AgentSinkController(ChatDisplay* display, ChatHistory** history, const ThemeData* theme,
                        WeakAliveToken alive);
    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }

    // The loop calls OnAgentEvent, synchronously; it hands each event to one of the others.
    void OnAgentEvent(const AgentEvent& event) override;
    void OnLoopBegin() override;
    void OnIterationBegin() override;
    void OnToolBlock(const ToolBlock& block, bool startExpanded) override;
    void OnApprovalRequired(const ToolBlock& block) override;
    void OnTurnComplete(const std::string& message) override;
    void OnLoopEnd(AgentEndReason reason, const std::string& message) override;

    // Lists the final reply's hex values that nothing in the conversation or its tool
    // output folders backs; the file scan runs on a worker.
    void RunReceiptCheck();
    // Empty while no agent trace file is open.
    const std::string& AgentTracePath() const { return m_trace.Path(); }
    int ReceiptChecksInFlight() const { return m_receiptChecksInFlight; }

private:
    void OnReceiptCheckDone(wxCommandEvent& event);
    ChatHistory* History() const { return m_history ? *m_history : nullptr; }
    bool Closing() const { return StateOf(m_cb.window).Closing(); }
    std::string ReplyModelId() const { return m_cb.replyModelId ? m_cb.replyModelId() : std::string(); }
    void FinishModelRequest();
    void SetBusy(bool busy);

    ChatDisplay* m_display;
    ChatHistory** m_history;
    const ThemeData* m_theme;
    WeakAliveToken m_alive;
    Callbacks m_cb;
    AgentTraceWriter m_trace;
    int m_receiptChecksInFlight = 0;
};
