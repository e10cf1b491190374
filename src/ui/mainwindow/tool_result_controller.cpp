/*
 * Receives the events of background tools and decides where each outcome goes. Results and errors
 * share two helpers that offer them to the agent loop, which answers whether it took them; what it
 * refuses ends in a system message. When no turn is under way, that path also frees the window and
 * saves the chat. A typed command's result takes a separate path straight into the transcript and
 * the conversation.
 */
#include "ui/mainwindow/tool_result_controller.h"

#include "agent/agent_loop.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_block.h"
#include "conversation/tool_result_text.h"
#include "app/text_utils.h"
#include "mainwindow/slash_commands.h"
#include "tools/files/grep_tool.h"
#include "tools/large_output_vars.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/py_session_result.h"
#include "tools/process/python_run_result.h"
#include "tools/process/wait_executor.h"
#include "tools/tool_registry.h"
#include "tools/web/web_fetch_tool.h"
#include "ui/sidebar/conversation_controller.h"
#include "tools/tool_worker.h"
#include "ui/transcript/chat_display.h"

#include <memory>

namespace {

// The event's payload of type T, now ours (SetClientObject deletes what it replaces); an
// object of another type stays with the event, which deletes it.
template <class T> std::unique_ptr<T> TakeClientData(wxCommandEvent& event) {
    // A missing payload and one of another type both come back as null, which the callers test
    // for.
    std::unique_ptr<T> data(dynamic_cast<T*>(event.GetClientObject()));
    if (data)
        event.SetClientObject(nullptr);
    return data;
}

} // namespace

ToolResultController::ToolResultController(ChatDisplay* display, ChatHistory** history, AgentLoop* agentLoop,
                                           ConversationController* conversations)
    : m_display(display), m_history(history), m_agentLoop(agentLoop), m_conversations(conversations) {}

// An absent or empty conversation is not written. A save also moves the chat's updated time and
// refreshes the sidebar.
void ToolResultController::SaveIfAny() {
    ChatHistory* history = History();
    if (m_conversations && history && !history->m_messages.empty())
        m_conversations->SaveCurrentConversation({.refreshSidebar = true, .stampUpdatedAt = true});
}

// Stops at the first case that applies: closing, no payload, taken by the loop, late. For example,
// a grep result that arrives between turns has onlyDuringTurn set, so the loop is not asked and
// the result is reported late as "grep".
template <class Data, class Result, class LateName>
void ToolResultController::DeliverResult(wxCommandEvent& event, bool (AgentLoop::*finished)(const Result&),
                                         bool onlyDuringTurn, LateName lateName) {
    // Taken before the closing test, so that a result dropped there is freed on return.
    std::unique_ptr<Data> data = TakeClientData<Data>(event);
    if (Closing())
        return;
    // Without a payload there is no result to hand over and no name for a late notice; only the
    // busy state is released.
    if (!data) {
        SetBusy(false);
        return;
    }
    // Refers into data, which lives to the end of the function, so lateName can still read it
    // after the loop has refused it.
    const Result& result = data->Result();
    if (m_agentLoop && (!onlyDuringTurn || m_agentLoop->IsTurnInProgress()) &&
        (m_agentLoop->*finished)(result))
        return;
    ReportLateResult(lateName(result));
}

// An error is plain text in the event, with no payload to take. It is offered only during a turn;
// unlike DeliverResult, there is no way to ask the loop between turns.
void ToolResultController::DeliverError(wxCommandEvent& event, bool (AgentLoop::*failed)(const std::string&),
                                        const char* prefix) {
    if (Closing())
        return;
    const std::string message = WxStringToUtf8(event.GetString());
    if (m_agentLoop && m_agentLoop->IsTurnInProgress() && (m_agentLoop->*failed)(message))
        return;
    ReportRunnerError(prefix, message);
}

namespace {

// The late-result name of a runner that always reports under one tool.
auto Named(const char* name) {
    // Keeps only the pointer, so name must outlive the lambda, as the string literals passed below
    // do. The auto parameter lets one helper serve every result type.
    return [name](const auto&) { return std::string(name); };
}

} // namespace

// One worker event serves many tools, so the late name comes from the result itself.
void ToolResultController::OnToolWorkerResult(wxCommandEvent& event) {
    DeliverResult<ToolWorkerResultClientData>(event, &AgentLoop::OnWorkerToolFinished, true,
                                              [](const ToolWorkerResult& r) { return r.toolName; });
}

// The runner reports to the loop even between turns: it knows whether the result is its own.
void ToolResultController::OnPowerShellResult(wxCommandEvent& event) {
    DeliverResult<CmdResultClientData>(event, &AgentLoop::OnPowerShellFinished, false, Named("powershell"));
}

void ToolResultController::OnPowerShellError(wxCommandEvent& event) {
    DeliverError(event, &AgentLoop::OnPowerShellError, "Command error: ");
}

void ToolResultController::OnGrepResult(wxCommandEvent& event) {
    DeliverResult<GrepResultClientData>(event, &AgentLoop::OnGrepFinished, true, Named("grep"));
}

// Does not use DeliverResult, because a late wait gets no notice: outside a turn it only releases
// the busy state.
void ToolResultController::OnWaitResult(wxCommandEvent& event) {
    std::unique_ptr<WaitResultClientData> data = TakeClientData<WaitResultClientData>(event);
    if (Closing())
        return;
    if (data && m_agentLoop && m_agentLoop->IsTurnInProgress()) {
        m_agentLoop->OnWaitFinished(data->Result()); // a wait no call waits for is dropped silently
        return;
    }
    SetBusy(false);
}

void ToolResultController::OnPythonRunnerResult(wxCommandEvent& event) {
    // The display name is preferred, with the tool name as fallback when it is empty.
    DeliverResult<PythonRunResultClientData>(
        event, &AgentLoop::OnPythonRunnerFinished, true,
        [](const PythonRunResult& run) { return run.displayName.empty() ? run.toolName : run.displayName; });
}

void ToolResultController::OnPythonRunnerError(wxCommandEvent& event) {
    DeliverError(event, &AgentLoop::OnPythonRunnerError, "Python runner error: ");
}

void ToolResultController::OnPySessionResult(wxCommandEvent& event) {
    DeliverResult<PySessionResultClientData>(event, &AgentLoop::OnPySessionFinished, true, Named("py"));
}

void ToolResultController::OnWebFetchResult(wxCommandEvent& event) {
    DeliverResult<WebFetchResultClientData>(event, &AgentLoop::OnWebFetchFinished, true,
                                            Named("web_fetch_url"));
}

void ToolResultController::OnWebFetchError(wxCommandEvent& event) {
    DeliverError(event, &AgentLoop::OnWebFetchError, "Web fetch error: ");
}

// A name that is not in the registry is still reported, with an empty title.
void ToolResultController::ReportLateResult(const std::string& toolName) {
    const ToolSpec* spec = FindTool(GetToolRegistry(), toolName);
    if (m_display)
        m_display->AppendSystemMessage(LateResultNotice(toolName, spec ? spec->title : std::string()));
    // The running turn owns the busy state and is still adding to the chat, so neither is touched
    // here.
    if (m_agentLoop && m_agentLoop->IsTurnInProgress())
        return;
    SetBusy(false);
    SaveIfAny();
}

// The transcript shows the full output, while the conversation may get a short card in its place.
// Without a conversation the result is shown but not recorded.
void ToolResultController::PresentTypedToolResult(const ToolResult& result) {
    ToolBlock block;
    block.icon = result.icon;
    block.title = result.title;
    block.chips = result.chips;
    block.commandEcho = result.commandEcho;
    block.output = result.output;
    block.error = result.error;
    block.outputLanguage = result.outputLanguage;
    block.presentedFiles = result.presentedFiles;
    if (m_display)
        m_display->AppendToolBlock(block, true);
    ChatHistory* history = History();
    if (!history)
        return;
    // A tool folder from the file that was never checked is no place to write to.
    std::string folder = history->m_toolCwdUnchecked ? std::string() : history->m_toolCwd;
    // With no usable tool folder, a chat that has a file uses "Workspace" inside its own folder. A
    // chat without a file leaves the folder empty.
    if (folder.empty() && !history->m_filePath.empty())
        folder = JoinPath(ResolveConversationFolder(history->m_filePath), "Workspace");
    LargeOutputLimits limits;
    // Zero means the tool sets no limit of its own: 0 gives 12288 bytes, while 4000 is used as
    // 4000.
    limits.thresholdBytes = result.inlineOutputLimit ? result.inlineOutputLimit : 12288;
    std::string output = result.output;
    // Works on a copy of the output, which is replaced by the card only if the text was really
    // stored.
    const LargeOutputResult stored =
        StoreLargeToolOutput(result.toolName, result.commandEcho, output, folder, limits);
    if (stored.stored)
        output = stored.card;
    history->AddUserMessage(FormatToolResultText(result.toolName, result.commandEcho, output, result.error,
                                                 result.chips, result.outputLanguage, result.presentedFiles),
                            "", {});
    history->AppendToolImages(result.images);
}

// The message is shown in each case; the running block, the busy state and the save are handled
// only when no turn is under way.
void ToolResultController::ReportRunnerError(const std::string& prefix, const std::string& message) {
    if (m_display)
        m_display->AppendSystemMessage(prefix + message);
    // During a turn the error belongs to another call's kind: the turn's own state stays.
    if (m_agentLoop && m_agentLoop->IsTurnInProgress())
        return;
    if (m_display)
        m_display->RemoveRunningToolBlock();
    SetBusy(false);
    SaveIfAny();
}
