// ToolResultController: the window's receiver of background tool results. Each result goes
// to the agent loop while a turn wants it; a result no turn takes is reported once as late
// and releases the window's busy state. It also shows and records the result of a tool
// command the user typed, which never passes through the agent loop. The runners (grep,
// PowerShell, Python, web fetch, wait) bind their own events to handlers here.
// GUI thread only; owned by the window, which outlives it.
#pragma once

#include "ui/mainwindow/chat_window_state.h"

#include "tools/tool_result.h"

#include <wx/event.h>

#include <functional>
#include <string>

class AgentLoop;
class ChatDisplay;
class ChatHistory;
class ConversationController;

class ToolResultController {
public:
    struct Callbacks {
        const ChatWindowState* window = nullptr; // closing: every result is dropped silently
    };

    // history: the window's slot of its current conversation, read at every use.
    ToolResultController(ChatDisplay* display, ChatHistory** history, AgentLoop* agentLoop,
                         ConversationController* conversations);
    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }

    // EVT_TOOL_WORKER_RESULT: the generic tool worker's outcome (the handler owns its payload).
    void OnToolWorkerResult(wxCommandEvent& event);
    // EVT_POWERSHELL_RESULT and EVT_POWERSHELL_ERROR of the window's PowerShell runner.
    void OnPowerShellResult(wxCommandEvent& event);
    void OnPowerShellError(wxCommandEvent& event);
    // EVT_GREP_RESULT: the grep worker's result (the handler owns its payload).
    void OnGrepResult(wxCommandEvent& event);
    // EVT_WAIT_RESULT: the wait timer's result (the handler owns its payload).
    void OnWaitResult(wxCommandEvent& event);

    // "<title> finished after its agent turn ended; the result was not added to the chat."
    void ReportLateResult(const std::string& toolName);
    // Shows the card expanded and adds the result (large output stored as a variable card)
    // to the conversation as a user message.
    void PresentTypedToolResult(const ToolResult& result);

    // EVT_PYTHON_RUNNER_RESULT and EVT_PYTHON_RUNNER_ERROR of the window's Python runner;
    // EVT_PY_SESSION_RESULT of its Python sessions; EVT_WEB_FETCH_RESULT and
    // EVT_WEB_FETCH_ERROR of its web fetch.
    void OnPythonRunnerResult(wxCommandEvent& event);
    void OnPythonRunnerError(wxCommandEvent& event);
    void OnPySessionResult(wxCommandEvent& event);
    void OnWebFetchResult(wxCommandEvent& event);
    void OnWebFetchError(wxCommandEvent& event);

private:
    // A runner's result taken from the event: dropped while closing, handed to the agent
    // loop (during its turn unless !onlyDuringTurn), else reported late under lateName(result).
    template <class Data, class Result, class LateName>
    void DeliverResult(wxCommandEvent& event, bool (AgentLoop::*finished)(const Result&), bool onlyDuringTurn,
                       LateName lateName);
    // A runner's error text: to the agent loop during its turn, else ReportRunnerError.
    void DeliverError(wxCommandEvent& event, bool (AgentLoop::*failed)(const std::string&),
                      const char* prefix);
    // A runner's start failure that no turn takes: prefix + text as a system message and,
    // outside a turn, the window idle again.
    void ReportRunnerError(const std::string& prefix, const std::string& message);
    ChatHistory* History() const { return m_history ? *m_history : nullptr; }
    bool Closing() const { return StateOf(m_cb.window).Closing(); }
    void SetBusy(bool busy) {
        StateOf(m_cb.window).SetBusy(busy);
    }
    void SaveIfAny();

    ChatDisplay* m_display;
    ChatHistory** m_history;
    AgentLoop* m_agentLoop;
    ConversationController* m_conversations;
    Callbacks m_cb;
};
