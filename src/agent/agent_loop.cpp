/*
 * Drives an agent turn as a chain of calls: DispatchToolCall checks a call for malformed input,
 * repetition and consent and runs it; its result goes through AppendToolResult to
 * ContinueOrFinish, which ends the turn, takes the next queued call or sends the next model
 * request. Background tools and approval cards break the chain: the call is parked in
 * m_runningCall or m_pendingCall until a result or an answer picks it up. m_currentCallId ties a
 * result to its call, so the result must be recorded before another call is dispatched or skipped.
 * Results go to the sink as cards and to the history as text.
 */
#include "agent/agent_loop.h"

#include "agent/approvals.h"
#include "tools/process/create_script.h"
#include "tools/process/python_args.h"
#include "tools/process/python_runner.h"
#include "tools/process/run_script.h"
#include "tools/process/script_connections.h"
#include "agent/agent_text.h"
#include "agent/native_tool_calls.h"
#include "agent/tool_work_folders.h"
#include "agent/wait_tool.h"
#include "app/app_state.h"
#include "app/hidden_characters.h"
#include "app/logging.h"
#include "app/sha256.h"
#include "conversation/chat_history.h"
#include "conversation/tool_result_text.h"
#include "platform/fs.h"
#include "tools/invocation_checks.h"
#include "tools/large_output_vars.h"
#include "tools/native_tools.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_runner.h"
#include "tools/process/wait_executor.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_registry.h"
#include "tools/files/grep_tool.h"
#include "tools/process/python_session_manager.h"
#include "tools/tool_standins.h"
#include "tools/tool_worker.h"
#include "tools/web/web_fetch_result.h"
#include "tools/web/web_fetch_tool.h"

#include <algorithm>
#include <map>

namespace {

constexpr const char* kWarningIcon = "\xE2\x9A\xA0"; // U+26A0
// Includes the call about to run: two equal calls among the last four recorded ones and this one
// make three.
constexpr int kLoopGuardRepeats = 3;
// Number of recorded calls RunToolCall keeps. ApplyCycleGuard adds the call about to run, which
// makes its window of six.
constexpr size_t kRecentCallWindow = 5;
// Compared with m_stepCap in ContinueOrFinish to choose the advice: at this value the message no
// longer offers to raise the cap.
constexpr int kMaxStepCap = 60;

const char* ProtocolName(int protocol) {
    switch (protocol) {
    case kToolProtocolXml:
        return "xml";
    case kToolProtocolNative:
        return "native";
    default:
        return "unknown";
    }
}

// A name the registry does not know, or a tool marked async, gives false and falls through to the
// other routes of RunToolCall. RequestStop and OnWorkerToolFinished ask the same question, so a
// call is cancelled and finished by the route that started it.
bool RunsOnGenericWorker(const std::string& toolName) {
    const ToolSpec* spec = GetToolRegistry().FindTool(toolName);
    return spec && spec->safety.genericWorker && !spec->safety.async;
}

bool HasChip(const ToolResult& result, const char* chip) {
    return std::find(result.chips.begin(), result.chips.end(), chip) != result.chips.end();
}

// A runner may have no flag yet; a null one is ignored.
void SetCancel(const std::shared_ptr<std::atomic<bool>>& flag) {
    if (flag)
        flag->exchange(true);
}

LargeOutputLimits ResultLimits(const ToolResult& result) {
    LargeOutputLimits limits;
    // A limit of 0 means the tool set none, so 12288 bytes apply; a tool that sets 4000 keeps
    // 4000.
    limits.thresholdBytes = result.inlineOutputLimit ? result.inlineOutputLimit : 12288;
    limits.headLines = 14;
    limits.tailLines = 8;
    limits.previewBytes = 2560;
    limits.shapeEntries = 24;
    limits.shapeBytes = 2048;
    return limits;
}

} // namespace

// The order of the tests decides. A file tool's chip counts before the error text, so a write with
// the "created" chip is reported as FileCreated even if it also carries an error.
AgentEventKind AgentEventKindForResult(const ToolResult& result) {
    const std::string& tool = result.toolName;
    // Must come before the error test: ReportAgentStatus puts its message in the error field and
    // leaves the output empty, which would make it an Error.
    if (tool == "agent_status")
        return AgentEventKind::AgentStatus;
    if (tool == "write" && HasChip(result, "created"))
        return AgentEventKind::FileCreated;
    if (tool == "edit" && HasChip(result, "edited"))
        return AgentEventKind::EditApplied;
    if (tool == "mkdir" && HasChip(result, "created"))
        return AgentEventKind::DirectoryCreated;
    if (tool == "delete" && HasChip(result, "deleted"))
        return AgentEventKind::FileDeleted;
    // A failure that still produced output stays ToolOutput, for instance a command that printed
    // lines before it failed; the card then carries both texts.
    if (!result.error.empty() && result.output.empty())
        return AgentEventKind::Error;
    return AgentEventKind::ToolOutput;
}

// Stores the pointers as given and creates none of these objects. The runners, the sink and the
// app state are tested for null before they are dereferenced below. The history comes as the
// address of a pointer, so the conversation behind it can be swapped; that is why History() is
// asked again after a callback instead of keeping the earlier pointer.
AgentLoop::AgentLoop(ChatHistory** history, AgentEventSink* sink, AppState* appState, GrepRunner* grepRunner,
                     CmdRunner* cmdRunner, PythonRunner* pythonRunner, PythonSessionManager* pySessions,
                     WebFetchRunner* webFetchRunner, ToolWorkerRunner* toolWorkerRunner,
                     WaitExecutor* waitExecutor)
    : m_history(history), m_sink(sink), m_appState(appState), m_grepRunner(grepRunner),
      m_cmdRunner(cmdRunner), m_pythonRunner(pythonRunner), m_pySessions(pySessions),
      m_webFetchRunner(webFetchRunner), m_toolWorkerRunner(toolWorkerRunner), m_waitExecutor(waitExecutor) {}

// Moves the callbacks one by one, so one added to the struct has to be added here too or it stays
// empty. Empty ones are allowed: the code below tests for them and falls back to a default, such
// as an empty ToolContext, or to a failed send.
void AgentLoop::SetCallbacks(Callbacks&& callbacks) {
    m_cb.sendRequest = std::move(callbacks.sendRequest);
    m_cb.startRequest = std::move(callbacks.startRequest);
    m_cb.buildToolContext = std::move(callbacks.buildToolContext);
    m_cb.buildSystemPrompt = std::move(callbacks.buildSystemPrompt);
    m_cb.nextRequestId = std::move(callbacks.nextRequestId);
    m_cb.toolProtocol = std::move(callbacks.toolProtocol);
    m_cb.currentModelId = std::move(callbacks.currentModelId);
}

void AgentLoop::Report(AgentEvent event) {
    if (m_sink)
        m_sink->OnAgentEvent(event);
}

// Built anew for each dispatched call, so a folder changed between two calls takes effect on the
// second.
ToolContext AgentLoop::FreshToolContext() const {
    return m_cb.buildToolContext ? m_cb.buildToolContext() : ToolContext();
}

std::string AgentLoop::ToolWorkingFolder() const {
    return m_cb.buildToolContext ? m_cb.buildToolContext().cwd : std::string();
}

std::vector<ToolInvocation> AgentLoop::ParseNativeToolCalls(const std::string& toolCallsJson) {
    // The :: is needed, since the plain name would find this member again. The folder is passed as
    // a function, so the context is built when the parser asks for it.
    return ::ParseNativeToolCalls(toolCallsJson, m_pendingNotice, [this] { return ToolWorkingFolder(); });
}

// --- The turn ---

void AgentLoop::ClearTurnState() {
    // m_toolSteps, m_malformedRun and m_waitUsedSeconds are not cleared here but in BeginTurn, so
    // they still hold the ended turn's figures after EndTurn.
    m_backgroundRunning = false;
    m_runningCall = ToolInvocation();
    m_runningContext = ToolContext();
    m_approvalPending = false;
    m_pendingCall = ToolInvocation();
    m_pendingContext = ToolContext();
    m_pendingGrantFolder.clear();
    m_currentCallId.clear();
    m_recentCalls.clear();
    m_writtenFiles.clear();
    m_pendingNotice.clear();
    m_emptyReplies = 0;
    m_modelRetries = 0;
    m_retryPending = false;
    // Counted up instead of reset, so a serial noted before this point no longer matches the
    // current one.
    ++m_retrySerial;
    m_systemNote.clear();
    m_loopNotes = 0;
    m_dispatchedCalls = 0;
    m_loopNoteSent = false;
    m_loopNote.clear();
    m_checkpointSignature.clear();
    m_cycleCheckpointGiven = false;
    m_queuedCalls.clear();
}

// The state is reset before LoopBegin goes out, because the sink handles the event inside Report
// and may already act on the new turn.
void AgentLoop::BeginTurn() {
    m_active = true;
    m_stopRequested = false;
    m_toolSteps = 0;
    m_malformedRun = 0;
    m_waitUsedSeconds = 0;
    ClearTurnState();
    // A script created with approval may be run once more in the next turn.
    if (!m_approvedScripts.empty()) {
        // HandleDispatchOutcome sets the carry to 1 when a script is created. The first turn after
        // that lowers it to 0 and keeps the approval; the second finds 0 and drops it.
        if (m_approvedScriptsCarry > 0)
            --m_approvedScriptsCarry;
        else
            m_approvedScripts.clear();
    }
    AgentEvent event;
    event.kind = AgentEventKind::LoopBegin;
    Report(std::move(event));
}

// The loop is idle before it reports: m_active is false and the turn's state is gone when the sink
// gets LoopEnd, so a turn started from inside that handler is not wiped afterwards. For the same
// reason callers return straight after this and touch no turn state.
void AgentLoop::EndTurn(AgentEndReason reason, const std::string& message) {
    m_active = false;
    ClearTurnState(); // queued calls go without results: callers answer them first
    // A turn that was cancelled, capped or failed takes the script approval with it; after a
    // normal end it can carry into the next turn.
    if (reason != AgentEndReason::Normal) {
        m_approvedScripts.clear();
        m_approvedScriptsCarry = 0;
    }
    AgentEvent event;
    event.kind = AgentEventKind::LoopEnd;
    event.reason = reason;
    event.message = message;
    Report(std::move(event));
}

// The first request sets the flag and signals the running tool, whose result then ends the turn. A
// second one, while that tool still runs, gives it up through AbandonStoppedCall. With no
// background call nothing is signalled, and the flag waits for ContinueOrFinish to see it.
void AgentLoop::RequestStop() {
    if (!m_active)
        return;
    if (m_stopRequested && m_backgroundRunning) {
        AbandonStoppedCall();
        return;
    }
    m_stopRequested = true;
    if (!m_backgroundRunning)
        return;
    const std::string& tool = m_runningCall.name;
    // The running tool's name leads to the runner whose flag must be set. Tools with a runner of
    // their own are matched first, and the generic worker is considered last.
    if (tool == "grep") {
        if (m_grepRunner)
            SetCancel(m_grepRunner->cancel);
    } else if (tool == "powershell") {
        if (m_cmdRunner)
            SetCancel(m_cmdRunner->cancel);
    } else if (UsesPythonRunner(tool)) {
        if (m_pythonRunner)
            SetCancel(m_pythonRunner->cancel);
    } else if (tool == "py") {
        if (m_pySessions)
            m_pySessions->RequestCancel();
    } else if (tool == "web_fetch_url") {
        if (m_webFetchRunner && m_webFetchRunner->cancel) {
            SetCancel(m_webFetchRunner->cancel);
            CancelAllWebFetches(m_webFetchRunner->cancel);
        }
    } else if (tool == "wait") {
        if (m_waitExecutor)
            m_waitExecutor->Cancel();
    } else if (RunsOnGenericWorker(tool)) {
        if (m_toolWorkerRunner)
            SetCancel(m_toolWorkerRunner->cancel);
    }
}

// Starts nothing. The calls run one at a time, in this order, as ContinueOrFinish comes to them.
void AgentLoop::QueueCalls(std::vector<ToolInvocation> calls) {
    for (ToolInvocation& call : calls)
        m_queuedCalls.push_back(std::move(call));
}

// Decides what follows a result, and the order is the rule: step cap, stop request, queued calls,
// and a new model request only with an empty queue, so the model gets the results of its whole
// batch together. A queued call that finishes synchronously comes back here through
// AppendResultAndContinue, so the calls nest one level deeper for each of them.
void AgentLoop::ContinueOrFinish() {
    // Tested ahead of the stop flag: when both apply here, the turn ends as IterationCap and not
    // as Cancelled.
    if (m_toolSteps >= m_stepCap) {
        // Has to come before EndTurn, which clears the queue; otherwise these calls would be left
        // without a result in the history.
        MarkQueuedNotExecuted("the agent reached its tool step cap before this call ran.");
        const std::string cap = std::to_string(m_stepCap);
        std::string message =
            "Agent stopped after " + cap + " tool step(s). This is a safety cap to prevent runaway loops. ";
        if (m_stepCap < kMaxStepCap)
            message +=
                "Ask the model to continue if you want more inspection, or raise the cap with /agent_steps "
                "<n> (maximum " +
                std::to_string(kMaxStepCap) + ").";
        else
            message +=
                "Ask the model to continue if you want more work; the next turn starts a fresh step budget.";
        ReportAgentStatus("Agent Status", {"stopped", "tool cap", cap + " steps"}, message);
        EndTurn(AgentEndReason::IterationCap, message);
        return;
    }
    if (m_stopRequested) {
        MarkQueuedNotExecuted("the agent loop was stopped by the user.");
        EndTurn(AgentEndReason::Cancelled, "Agent stopped by user.");
        return;
    }
    if (!m_queuedCalls.empty()) {
        RunNextQueued();
        return;
    }
    ChatHistory* history = History();
    const std::string model = ResolveRequestModel();
    if (history) {
        history->m_streamBuffer.clear();
        history->m_unflushedBytes = 0;
        // The empty message is the place for the coming reply. It is added before the request is
        // prepared, and NextRequestNotSent takes it away again if nothing was sent.
        history->AddAssistantMessage("", model);
    }
    const unsigned long id = m_cb.nextRequestId ? m_cb.nextRequestId() : 0;
    AgentEvent event;
    event.kind = AgentEventKind::IterationBegin;
    Report(std::move(event));
    // With startRequest set, the window gets the parts of the request and builds the body itself;
    // otherwise the body is built here and handed to sendRequest.
    if (m_cb.startRequest) {
        NextRequest request = PrepareNextRequest();
        // A null history ends the && before the callback, so nothing is handed over and the turn
        // ends as SendFailed.
        const bool started = history && m_cb.startRequest(std::move(request), id);
        // The note went with the copy the body is built from.
        if (ChatHistory* current = History())
            current->m_requestNote.clear();
        if (!started)
            NextRequestNotSent();
        return;
    }
    const std::string body = BuildNextRequest();
    if (!history || !m_cb.sendRequest || !m_cb.sendRequest(model, body, id))
        NextRequestNotSent();
}

// Takes back the empty assistant message ContinueOrFinish added, so a failed send leaves no blank
// reply in the chat.
void AgentLoop::NextRequestNotSent() {
    if (ChatHistory* current = History())
        current->DropTrailingAssistantMessage();
    EndTurn(AgentEndReason::SendFailed, "Agent stopped: failed to send next request.");
}

bool AgentLoop::RunNextQueued() {
    if (m_queuedCalls.empty())
        return false;
    // Moved out and erased before the dispatch, which can come back here for the next call or
    // clear the queue in EndTurn; a reference into the vector would dangle.
    ToolInvocation call = std::move(m_queuedCalls.front());
    m_queuedCalls.erase(m_queuedCalls.begin());
    return DispatchToolCall(call);
}

// --- Dispatch, guards and consent ---

int AgentLoop::CountRecentRepeats(const std::string& signature) const {
    const size_t recent = m_recentCalls.size();
    // Starts at 1 for the call about to run, so this must be asked before RunToolCall records it.
    // With X, A, B, A, C recorded and a new A, the last four are A, B, A, C and the result is 3.
    int repeats = 1;
    for (size_t i = recent > 4 ? recent - 4 : 0; i < recent; ++i)
        repeats += m_recentCalls[i].signature == signature ? 1 : 0;
    return repeats;
}

ToolResult AgentLoop::GuardResult(const ToolInvocation& call, std::vector<std::string> chips,
                                  const std::string& error) {
    // Describes a call that was not run and records nothing. The guards then choose
    // AppendToolResult at a checkpoint, after which the turn goes on, or RecordToolResult before
    // they end it.
    ToolResult result;
    result.toolName = call.name.empty() ? std::string("tool") : call.name;
    result.rawCall = call.raw;
    result.icon = kWarningIcon;
    result.title = "Loop Guard";
    result.commandEcho = ToolCallSlashForm(call);
    result.chips = std::move(chips);
    result.error = error;
    return result;
}

// Answers a call that could not be used, so the model gets the error and can correct it.
// m_malformedRun counts such calls in a row: below the cap the turn goes on, at the cap it ends
// and this returns false. The answers do not count as steps, except those to exempt calls, which
// in turn leave m_malformedRun as it was.
bool AgentLoop::DispatchMalformedCall(const ToolInvocation& call) {
    if (!call.exemptFromMalformedLimit)
        ++m_malformedRun;
    ToolResult result;
    result.toolName = call.name.empty() ? std::string("tool") : call.name;
    result.title = call.name.empty() ? std::string("Tool") : call.name;
    result.rawCall = PreviewForDiagnostic(call.raw);
    result.commandEcho = result.rawCall.empty() ? std::string("<malformed tool_call>") : result.rawCall;
    result.icon = kWarningIcon;
    result.chips = {"error"};
    result.error = call.error.empty() ? std::string("Invalid tool invocation.") : call.error;
    if (call.exemptFromMalformedLimit) {
        // The arguments were refused for a reason the model was told: a step, not a malformed call.
        result.chips.push_back("invalid arguments");
        AppendResultAndContinue(result, true);
        return true;
    }
    // The next malformed call would end the turn, so the text becomes an order. A call without an
    // id is told about the closing tag, one with an id about the native format.
    if (m_malformedRun == kMalformedCap - 1) {
        result.error +=
            "\nThis is malformed tool call " + std::to_string(kMalformedCap - 1) + " of " +
            std::to_string(kMalformedCap) +
            " allowed. Do NOT repeat the previous block. Reply with ONLY one corrected tool call and "
            "nothing else,";
        result.error += call.id.empty()
                            ? " ending with the literal closing tag </tool_call>."
                            : " using the same native tool-call format as before with corrected arguments.";
    }
    if (m_malformedRun < kMalformedCap) {
        AppendResultAndContinue(result, false);
        return true;
    }
    // Recorded before the queue is answered, because MarkQueuedNotExecuted overwrites
    // m_currentCallId.
    RecordToolResult(result, true);
    MarkQueuedNotExecuted("the agent stopped on repeated malformed tool calls before this call ran.");
    EndTurn(AgentEndReason::MalformedCap,
            "Agent stopped: " + std::to_string(kMalformedCap) + " malformed tool calls in a row.");
    return false;
}

// The guards come before the consent check, so a repeated call is refused without a card for the
// user. False tells that the malformed cap or a guard ended the turn. True covers a recorded
// result, a running background call and a waiting card, but does not promise an active turn:
// setup_connection ends it and still gives true.
bool AgentLoop::DispatchToolCall(const ToolInvocation& call) {
    m_currentCallId = call.id;
    ++m_dispatchedCalls;
    if (!call.valid)
        return DispatchMalformedCall(call);
    // A valid call breaks the run of malformed ones, even if a guard then refuses it.
    m_malformedRun = 0;
    const std::string signature = BuildToolCallSignature(call);
    if (const std::optional<bool> goesOn = ApplyLoopGuard(call, signature))
        return *goesOn;
    if (const std::optional<bool> goesOn = ApplyCycleGuard(call, signature))
        return *goesOn;
    ToolContext context = FreshToolContext();
    // Set before the consent check, so the card is built from the time-out the run will use;
    // AskUser keeps this same context. A value of 0 leaves the window's setting.
    if (call.name == "powershell" && call.timeoutMs != 0)
        context.toolTimeoutMs = call.timeoutMs;
    ApprovalCard card;
    if (NeedsUserAnswer(call, context, card)) {
        AskUser(call, context, card);
        return true; // m_currentCallId stays for the answer's result
    }
    return RunToolCall(call, context);
}

std::optional<bool> AgentLoop::ApplyLoopGuard(const ToolInvocation& call, const std::string& signature) {
    // The same call again among the last four, without a new result.
    const int repeats = CountRecentRepeats(signature);
    // No value lets the call go on; true or false becomes DispatchToolCall's own return value.
    if (repeats < kLoopGuardRepeats)
        return std::nullopt;
    const std::string count = std::to_string(repeats);
    // Second hit. A refused call is not added to m_recentCalls, so the same call asked again at
    // once still counts three and ends up here.
    if (signature == m_checkpointSignature) {
        RecordToolResult(
            GuardResult(call, {"blocked", "loop guard"},
                        "Agent stopped before dispatch: the same tool call was requested " + count +
                            " times within the recent loop window and was repeated again after a "
                            "checkpoint warning. Tool was not executed."),
            true);
        MarkQueuedNotExecuted("the loop guard stopped the agent before this call ran.");
        EndTurn(AgentEndReason::LoopGuard, "Agent stopped: repeated the same tool call.");
        return false;
    }
    // Holds the latest checkpoint only: one for another call replaces it, and the first call would
    // then be warned again before a stop.
    m_checkpointSignature = signature;
    AppendToolResult(
        GuardResult(
            call, {"blocked", "loop guard", "checkpoint"},
            "Loop-guard checkpoint: this exact tool call has been requested " + count +
                " times in the recent window, and its previous identical runs returned identical output. "
                "Repeating it unchanged will not produce a different result; the next identical request "
                "will hard-stop the agent. Do one of these instead: change the arguments, use a "
                "different "
                "tool, use /wait if you are waiting for something external to change (a completed wait "
                "re-legitimizes an identical re-check), or ask the user for direction. This call was not "
                "executed."),
        false);
    // Follows AppendToolResult, which needs m_currentCallId for the refused call. It also empties
    // the queue, so ContinueOrFinish asks the model instead of running the rest of the batch.
    MarkQueuedNotExecuted("the loop-guard checkpoint stopped this batch before this call ran.");
    ContinueOrFinish();
    return true;
}

std::optional<bool> AgentLoop::ApplyCycleGuard(const ToolInvocation& call, const std::string& signature) {
    // A full window of six calls made of at most three calls, each twice or more.
    const size_t recent = m_recentCalls.size();
    // Catches cycles the loop guard lets through. With A, B, C, A, B recorded and C next, the last
    // four hold one C, so CountRecentRepeats gives 2; but the six together hold each call twice
    // and count as a cycle. With D next instead, C and D occur once and the call goes on.
    if (recent < kRecentCallWindow)
        return std::nullopt;
    std::map<std::string, int> counts;
    for (size_t i = recent - kRecentCallWindow; i < recent; ++i)
        ++counts[m_recentCalls[i].signature];
    ++counts[signature];
    const bool cycling = counts.size() <= 3 && std::all_of(counts.begin(), counts.end(),
                                                           [](const auto& entry) { return entry.second >= 2; });
    if (!cycling)
        return std::nullopt;
    const std::string distinct = std::to_string(counts.size());
    if (m_cycleCheckpointGiven) {
        RecordToolResult(GuardResult(call, {"blocked", "loop guard", "cycle"},
                                     "Agent stopped before dispatch: the recent tool window appears to be "
                                     "cycling across " +
                                         distinct +
                                         " repeated tool calls after a checkpoint warning. Tool was not "
                                         "executed."),
                         true);
        MarkQueuedNotExecuted("the cycle guard stopped the agent before this call ran.");
        EndTurn(AgentEndReason::LoopGuard, "Agent stopped: repeated a cycle of tool calls.");
        return false;
    }
    // One checkpoint per turn: a second cycle, even of other calls, ends the turn. ClearTurnState
    // resets this.
    m_cycleCheckpointGiven = true;
    AppendToolResult(GuardResult(call, {"blocked", "loop guard", "cycle", "checkpoint"},
                                 "Cycle-guard checkpoint: the recent tool window is cycling across " + distinct +
                                     " repeated calls without producing new results. Another cycling call "
                                     "will hard-stop the agent. Break the cycle: take a genuinely different "
                                     "action, use /wait if you are waiting for something external, or ask "
                                     "the user for direction. This call was not executed."),
                     false);
    MarkQueuedNotExecuted("the cycle-guard checkpoint stopped this batch before this call ran.");
    ContinueOrFinish();
    return true;
}

namespace {

// The modules beside the script a python_run_script call runs that it imports by name: its
// card shows them, and the run loads those bytes and nothing else from beside it.
void PlanBesideModules(const std::string& canonicalName, const ToolInvocation& call, ToolContext& context) {
    if (canonicalName != "python_run_script")
        return;
    // TakeCreatedScriptApproval may have opened the script already. That source is used then, so
    // the modules are looked up for the very script that was compared with the approval.
    std::shared_ptr<CheckedSource> script = context.approvedScript;
    if (!script) {
        std::string reference, scriptPath, displayName, error;
        std::vector<std::string> tokens;
        ParsePythonRunScriptArgs(call.args, reference, tokens);
        // A script that cannot be resolved or opened leaves besideModules as it was, and the error
        // text is not passed on from here.
        if (ResolvePythonRunScript(reference, context.cwd, context.projectRoot, scriptPath, displayName, error))
            OpenCheckedSource(scriptPath, script, false);
    }
    if (script)
        context.besideModules = FindBesideModules(*script);
}

} // namespace

namespace {

// Expects the registry's spelling, which ReportToolCard gets from NormalizeToolName. A tool in
// this list has its output passed through RevealHiddenCharacters there.
bool ChangesOrRunsFiles(const std::string& tool) {
    static const char* const kTools[] = {"delete", "write", "overwrite_file", "copy", "mkdir", "edit",
                                         "write_powershell_script", "python_create_script",
                                         "python_run_script"};
    for (const char* name : kTools)
        if (tool == name)
            return true;
    return false;
}

} // namespace

// Returns true when a card must be shown, with the card filled in. The context changes on the way:
// the script source, its modules and the connection plan are put into it, and the same context
// then goes to AskUser or RunToolCall, so the run receives what was looked at here.
bool AgentLoop::NeedsUserAnswer(const ToolInvocation& call, ToolContext& context, ApprovalCard& card) {
    // A folder grant is asked whatever the trust; approval unless trusted. Names are compared
    // as the registry knows them, so "Python_Install_Package" is no way round.
    ChatHistory* history = History();
    const std::string canonicalName = NormalizeToolName(call.name);
    const bool trusted = history && history->IsToolTrustedForChat(canonicalName);
    // Must run before PlanBesideModules, which reuses the source it opens. It is called whatever
    // the chat's trust, so a run uses up the approval in that case too.
    bool createdScript = TakeCreatedScriptApproval(canonicalName, call, context);
    PlanBesideModules(canonicalName, call, context);
    // A created script's card showed its own bytes only: modules it imports from beside it are
    // loaded only after a card that shows them.
    if (createdScript && !context.besideModules.empty())
        createdScript = false;
    // Planned before either card is built, so the connection summary is already in the context the
    // cards are made from.
    const bool unconfirmedConnections = PlanScriptConnections(canonicalName, call, context);
    if (BuildFolderGrantCard(call, context, card))
        return true;
    // Unconfirmed connections lead here even for a created script. BuildApprovalCard has the last
    // word: if it returns false, the call runs without a card.
    if ((!trusted && !createdScript) || unconfirmedConnections)
        return BuildApprovalCard(call, context, card);
    return false;
}

bool AgentLoop::TakeCreatedScriptApproval(const std::string& canonicalName, const ToolInvocation& call,
                                          ToolContext& context) {
    // Calls to other tools leave the approval in place, while a python_run_script call uses it up
    // even if it names another script.
    if (canonicalName != "python_run_script" || m_approvedScripts.empty())
        return false;
    const std::string key = ScriptNameKey(call.args);
    const bool named = !key.empty() && std::find(m_approvedScripts.begin(), m_approvedScripts.end(), key) !=
                                           m_approvedScripts.end();
    m_approvedScripts.clear(); // one approval covers one run
    m_approvedScriptsCarry = 0;
    if (!named)
        return false;
    // The name is resolved as the run resolves it: the approval holds only when that is the
    // created file with the approved bytes, and those bytes are what Python reads.
    std::string reference;
    std::vector<std::string> tokens;
    ParsePythonRunScriptArgs(call.args, reference, tokens);
    // Null means no match with the approved file; the call then goes through the usual card.
    context.approvedScript =
        OpenApprovedRunScript(reference, context.cwd, context.projectRoot, m_approvedScript);
    return context.approvedScript != nullptr;
}

// Returns true while the user has still to confirm the script's connections.
bool AgentLoop::PlanScriptConnections(const std::string& canonicalName, const ToolInvocation& call,
                                      ToolContext& context) {
    // Stored keys reach a script only on the user's yes to exactly this script, its
    // instruction file and these keys: neither trust nor a carried-forward approval stands in.
    if (canonicalName != "python_run_script" || !m_pythonRunner || !m_pythonRunner->secrets)
        return false;
    const ScriptConnectionPlan plan = PlanRunScriptConnections(
        call.args, context.cwd, context.projectRoot, m_pythonRunner->secrets->BuildEnvInjectionSnapshot());
    // Both go into the context even when the plan was confirmed before, so the run carries them in
    // either case.
    context.connectionSummary = DescribeScriptConnections(plan);
    context.connectionPlan = plan.fingerprint;
    // An empty fingerprint means there is nothing to confirm. A plan with a different fingerprint
    // from those confirmed is asked about anew.
    return !plan.fingerprint.empty() && !m_confirmedConnectionPlans.count(plan.fingerprint);
}

// The state is stored before the event goes out, because the sink runs inside Report and may
// answer at once. Call and context are copied, so a later answer works on what the card was built
// from. Queued calls wait in m_queuedCalls meanwhile.
void AgentLoop::AskUser(const ToolInvocation& call, const ToolContext& context, const ApprovalCard& card) {
    m_approvalPending = true;
    m_pendingCall = call;
    m_pendingContext = context;
    m_pendingGrantFolder = card.folderGrant ? card.grantFolder : std::string();
    AgentEvent event;
    event.kind = AgentEventKind::ApprovalRequired;
    event.block = card.card;
    event.startExpanded = true;
    Report(std::move(event));
}

// Starts a call that has passed the guards and the consent check. The tool either finishes inside
// this method, and the turn goes on from there, or it is held as a background call whose result
// takes over later.
bool AgentLoop::RunToolCall(const ToolInvocation& call, const ToolContext& context) {
    const std::string signature = BuildToolCallSignature(call);
    // Counted before the call joins m_recentCalls, or it would be counted twice.
    const int repeats = CountRecentRepeats(signature);
    if (!m_recentCalls.empty()) {
        const RecentToolCall& newest = m_recentCalls.back();
        // A count of 2 means one earlier run among the last four, and here it is the newest entry
        // and a failed one. The text waits in m_pendingNotice until AppendToolResult adds it to
        // this call's own result.
        if (newest.signature == signature && newest.hasOutput && newest.failed && repeats == 2)
            m_pendingNotice += "\n\n[notice] You just repeated an exact tool call that previously FAILED. "
                               "One more identical call "
                               "will trip the loop guard. Try a different approach: fix the cause of the "
                               "failure first, read the "
                               "user's notes (paths.md) if a saved path may exist, ask the user where the "
                               "file lives, or use a "
                               "different tool. Do NOT repeat this exact call.";
    }
    // Recorded before the run, so RememberOutputHash finds the call at the back of the window when
    // its result arrives.
    RecentToolCall entry;
    entry.signature = signature;
    m_recentCalls.push_back(std::move(entry));
    while (m_recentCalls.size() > kRecentCallWindow)
        m_recentCalls.erase(m_recentCalls.begin());

    AgentEvent event;
    event.kind = AgentEventKind::ToolCall;
    event.tool = call.name;
    event.commandEcho = ToolCallSlashForm(call);
    event.toolCallId = call.id;
    event.signature = signature;
    Report(std::move(event));

    if (call.name == "wait")
        return StartWait(call, context);
    if (RunsOnGenericWorker(call.name)) {
        if (m_toolWorkerRunner && StartWorkerTool(*m_toolWorkerRunner, call, context)) {
            HoldBackgroundCall(call, context);
            return true;
        }
        // The tool did not run, but its entry is marked as failed so that a repeat gets the notice
        // above. The result is not counted as a step.
        RememberOutputHash(call, true, "");
        AppendResultAndContinue(
            MakeLaunchFailureResult(call, "The background tool worker is already busy or could not start."),
            false);
        return true;
    }
    DispatchDeps deps;
    deps.grep = m_grepRunner;
    deps.powershell = m_cmdRunner;
    deps.python = m_pythonRunner;
    deps.pySessions = m_pySessions;
    deps.webFetch = m_webFetchRunner;
    DispatchOutcome outcome;
    // An exception becomes an ordinary result: the model still gets an answer to this call and the
    // turn goes on, instead of the exception leaving through the window's message handling.
    try {
        outcome = DispatchToolInvocation(call, context, deps);
    } catch (const std::exception& e) {
        outcome = MakeToolError(call, std::string("Tool failed: ") + e.what());
    } catch (...) {
        outcome = MakeToolError(call, "Tool failed with an unknown error.");
    }
    return HandleDispatchOutcome(call, context, outcome);
}

// m_currentCallId is left set for the result to come, and m_runningCall tells RequestStop which
// runner to signal. Both are in place before the card is shown.
void AgentLoop::HoldBackgroundCall(const ToolInvocation& call, const ToolContext& context) {
    m_backgroundRunning = true;
    m_runningCall = call;
    m_runningContext = context;
    ShowRunningCard(call, context);
}

// Serves synchronous calls and worker results alike. Failed is answered and counted as a step at
// once; Completed goes on below, where a non-empty error still marks the call as failed for the
// guards.
bool AgentLoop::HandleDispatchOutcome(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchOutcome& outcome) {
    const ToolResult& result = outcome.result;
    switch (outcome.status) {
    case DispatchStatus::Async: // its worker's result continues the turn
        HoldBackgroundCall(call, context);
        return true;
    case DispatchStatus::Failed:
        RememberOutputHash(call, true, "");
        AppendResultAndContinue(result, true);
        return true;
    case DispatchStatus::Completed:
        break;
    default:
        return false;
    }
    const bool failed = !result.error.empty();
    RememberOutputHash(call, failed, result.output);
    // Ends the turn without another model request, and normally, so a script approval that is
    // still open survives it.
    if (call.name == "setup_connection") {
        RecordToolResult(result, failed);
        MarkQueuedNotExecuted("connection setup ended this turn.");
        EndTurn(AgentEndReason::Normal, "");
        return true;
    }
    if (call.name == "python_create_script" && !failed && !result.presentedFiles.empty()) {
        // The approval the creation needed also covers one run of that script.
        m_approvedScripts.clear();
        m_approvedScriptsCarry = 0;
        const std::string& name = result.presentedFiles.front().name;
        const std::string key = ScriptNameKey(name);
        // The bytes the card showed, in the file the creation made.
        std::string nameLine, body;
        SplitScriptNameAndBody(call.args, nameLine, body);
        ApprovedScript approved;
        approved.digest = Sha256Hex(body);
        // If one of these tests fails, no approval is kept and the later run asks with a card as
        // usual. The digest, device and inode are what OpenApprovedRunScript is given to compare.
        if (!key.empty() && !IsSharedScriptFile(context, name) &&
            cw_platform::FileIdentity(result.presentedFiles.front().path, approved.device, approved.inode)) {
            m_approvedScripts.push_back(key);
            m_approvedScriptsCarry = 1;
            m_approvedScript = approved;
        }
    }
    // A repeated write with nothing queued ends the turn with a text made here, without asking the
    // model again. With calls still queued, the result takes the ordinary path so that they can
    // run.
    if (m_queuedCalls.empty() && IsRepeatedFileWrite(call, result, context, m_writtenFiles)) {
        RecordToolResult(result, false);
        AgentEvent event;
        event.kind = AgentEventKind::TurnComplete;
        event.message = FileWriteCompletionText(call, result);
        Report(std::move(event));
        EndTurn(AgentEndReason::Normal, "");
        return true;
    }
    AppendResultAndContinue(result, true);
    return true;
}

// Puts the outcome on the newest entry if it belongs to this call, then drops earlier entries that
// no longer count as repeats. This keeps polling possible: if a call returned X and now returns Y,
// the X entry goes and the loop guard counts from the new one. A failure returns before the
// dropping, so failed repeats add up.
void AgentLoop::RememberOutputHash(const ToolInvocation& call, bool failed, const std::string& output) {
    if (m_recentCalls.empty())
        return;
    const std::string signature = BuildToolCallSignature(call);
    const uint64_t hash = ToolOutputHash(output);
    RecentToolCall& newest = m_recentCalls.back();
    if (newest.signature == signature) {
        newest.failed = failed;
        newest.hasOutput = true;
        newest.succeeded = !failed;
        newest.outputHash = hash;
    }
    if (failed)
        return;
    // Identical calls stay in the window only while they keep returning the same output.
    for (size_t i = 0; i + 1 < m_recentCalls.size();) {
        const RecentToolCall& entry = m_recentCalls[i];
        const bool stale = entry.signature == signature &&
                           (entry.failed || (entry.hasOutput && entry.succeeded && entry.outputHash != hash));
        if (stale)
            m_recentCalls.erase(m_recentCalls.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// Returns false and changes nothing if no worker call is awaited or the result bears another
// tool's name, as when a result arrives after its turn has ended.
bool AgentLoop::OnWorkerToolFinished(const ToolWorkerResult& result) {
    if (!m_active || !m_backgroundRunning || !RunsOnGenericWorker(m_runningCall.name) ||
        result.toolName != m_runningCall.name)
        return false;
    // The flag is cleared and the call moved to locals first: going on can start the next
    // background call, which fills these members again, or end the turn, which empties them.
    m_backgroundRunning = false;
    const ToolInvocation call = std::move(m_runningCall);
    const ToolContext context = std::move(m_runningContext);
    m_runningCall = ToolInvocation();
    m_runningContext = ToolContext();
    // A cancelled result ends the turn like a stop, even with m_stopRequested unset. What the tool
    // had produced so far is still recorded.
    if (m_stopRequested || result.cancelled) {
        ToolResult stopped = result.outcome.result;
        RememberOutputHash(call, result.outcome.status != DispatchStatus::Completed || !stopped.error.empty(),
                           stopped.output);
        return FinishBackgroundCall(call, stopped, true, true);
    }
    return HandleDispatchOutcome(call, context, result.outcome);
}

// Both paths record a result. With stopped false the turn goes on as after a synchronous call;
// with stopped true it ends as Cancelled, and countsAsStep has no effect.
bool AgentLoop::FinishBackgroundCall(const ToolInvocation& call, ToolResult& result, bool stopped,
                                     bool countsAsStep) {
    if (!stopped) {
        RememberOutputHash(call, !result.error.empty(), result.output);
        AppendToolResult(result, countsAsStep);
        ContinueOrFinish();
        return true;
    }
    ReportToolCard(result, false);
    // Filed under call.id, so this path does not depend on m_currentCallId, and without a step
    // footer.
    AddResultMessage(result, call.id, std::string());
    MarkQueuedNotExecuted("the agent loop was stopped by the user before this call ran.");
    EndTurn(AgentEndReason::Cancelled, "Agent stopped by user.");
    return true;
}

// Stops a turn that waits on a card. False means that no card was waiting and nothing was changed.
bool AgentLoop::CancelPendingApproval() {
    if (!m_active || !m_approvalPending)
        return false;
    const ToolInvocation call = TakePendingCall(nullptr, nullptr);
    m_pendingNotice.clear();
    // m_currentCallId still names the pending call since DispatchToolCall, so the refusal is filed
    // under the right id.
    RecordToolResult(
        BuildNotExecutedResult(call, "Cancelled by user before approval. Tool was not executed."), true);
    MarkQueuedNotExecuted("the agent loop was stopped by the user before this call ran.");
    EndTurn(AgentEndReason::Cancelled, "Agent stopped by user.");
    return true;
}

// Touches the window only; the history gets nothing, since the call has no result yet. The time
// limit is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 2000 ms stays
// 2.
void AgentLoop::ShowRunningCard(const ToolInvocation& call, const ToolContext& context) {
    if (!m_sink)
        return;
    AgentEvent event;
    event.kind = AgentEventKind::AgentStatus;
    event.block.icon = ToolIconFor(call.name);
    event.block.title = ToolTitleFor(call.name);
    event.block.chips = {"running"};
    event.block.running = true;
    // The Python runner's jobs end at the tool time-out as PowerShell's do; the strip says so.
    if ((call.name == "powershell" || UsesPythonRunner(call.name)) && context.toolTimeoutMs > 0)
        event.block.limitSeconds = (context.toolTimeoutMs + 999) / 1000;
    // Copied to the card only if ParseWaitArgs accepts the arguments; otherwise the card keeps its
    // default.
    int waitSeconds = 0;
    if (call.name == "wait" && ParseWaitArgs(call.args, waitSeconds, event.block.waitReason))
        event.block.waitSeconds = waitSeconds;
    Report(std::move(event));
}

// --- Results ---

void AgentLoop::AddResultMessage(const ToolResult& result, const std::string& id,
                                 const std::string& trailer) {
    ChatHistory* history = History();
    if (!history)
        return;
    std::string text = result.output;
    // An output that gets stored is replaced by a short card in the message. The window's card,
    // made by ReportToolCard, still receives the full text.
    const LargeOutputResult stored = StoreLargeToolOutput(result.toolName, result.commandEcho, text,
                                                          ToolWorkingFolder(), ResultLimits(result));
    if (stored.stored)
        text = stored.card;
    history->AddToolResult(id,
                           FormatToolResultText(result.toolName, result.commandEcho, text, result.error,
                                                result.chips, result.outputLanguage, result.presentedFiles) +
                               trailer,
                           result.images);
}

// Records a result after which the turn goes on. Unlike RecordToolResult it delivers the pending
// notice, writes the step footer and counts the step. It does not decide what comes next, so
// ContinueOrFinish must follow.
void AgentLoop::AppendToolResult(const ToolResult& result, bool countsAsStep) {
    ToolResult copy = result;
    if ((copy.toolName == "pdf_extract_text" || copy.toolName == "docx_extract_text") && copy.error.empty() &&
        !copy.presentedFiles.empty() && !copy.presentedFiles.front().path.empty()) {
        std::string text;
        uint64_t size = 0;
        // The text of the first presented file takes the place of the tool's output. If it cannot
        // be read, the output stays as the tool gave it.
        if (ReadSmallTextFile(copy.presentedFiles.front().path, text, size)) {
            copy.output = text;
            copy.error.clear();
            copy.outputLanguage = "markdown";
        }
    }
    std::string text = copy.output;
    // Done before the notice is added, so the notice stays out of the stored text and remains
    // readable when a card replaces the output.
    const LargeOutputResult stored =
        StoreLargeToolOutput(copy.toolName, copy.commandEcho, text, ToolWorkingFolder(), ResultLimits(copy));
    if (stored.stored)
        text = stored.card;
    if (!m_pendingNotice.empty()) {
        copy.output += m_pendingNotice;
        text += m_pendingNotice;
        m_pendingNotice.clear();
    }
    ReportToolCard(copy, false);
    std::string message = FormatToolResultText(copy.toolName, copy.commandEcho, text, copy.error, copy.chips,
                                               copy.outputLanguage, copy.presentedFiles);
    if (countsAsStep) {
        // The counter rises at the end of this method, so the footer shows the coming value. With
        // a cap of 10, steps 8 and 9 leave 2 and 1 and get the reminder; step 10 leaves 0 and gets
        // none, as ContinueOrFinish then ends the turn.
        const int step = m_toolSteps + 1;
        message += "\n\n[agent tool step " + std::to_string(step) + " of " + std::to_string(m_stepCap) + "]";
        const int left = m_stepCap - step;
        if (left == 1 || left == 2)
            message +=
                " Budget nearly exhausted: answer from the evidence you already have unless one final tool "
                "call is essential to complete the user's request.";
    }
    if (ChatHistory* history = History())
        history->AddToolResult(m_currentCallId, message, copy.images);
    // Cleared so that a later result, such as an agent status, is not filed under this call's id.
    m_currentCallId.clear();
    if (countsAsStep)
        ++m_toolSteps;
}

void AgentLoop::AppendResultAndContinue(const ToolResult& result, bool countsAsStep) {
    AppendToolResult(result, countsAsStep);
    ContinueOrFinish();
}

// Gives each queued call a result, so no call id of the batch stays unanswered in the history. The
// current call must be recorded by now, or its id is lost when m_currentCallId is overwritten. No
// steps are counted.
void AgentLoop::MarkQueuedNotExecuted(const std::string& reason) {
    std::vector<ToolInvocation> queued;
    // Swapped out first, so the queue is already empty when the sink sees the cards.
    queued.swap(m_queuedCalls);
    for (const ToolInvocation& call : queued) {
        ToolResult result = CallResultFrame(call);
        result.chips = {"skipped"};
        result.error =
            "Not executed: " + reason + " Re-issue this tool call in your next turn if it is still needed.";
        m_currentCallId = call.id;
        RecordToolResult(result, false);
    }
}

void AgentLoop::ReportToolCard(const ToolResult& result, bool startExpanded) {
    if (!m_sink)
        return;
    AgentEvent event;
    event.kind = AgentEventKindForResult(result);
    event.startExpanded = startExpanded;
    event.block.icon = result.icon;
    event.block.title = result.title;
    event.block.chips = result.chips;
    event.block.commandEcho = result.commandEcho;
    event.block.output = result.output;
    // The card of a call that changed or ran files names them, and what a script printed: a
    // character that draws nothing there shows as a marker, as on its approval card. Other
    // cards show the text they read as it is (the header, command line, error and file names of
    // every card are marked by the transcript).
    if (ChangesOrRunsFiles(NormalizeToolName(result.toolName))) {
        size_t hidden = 0;
        // The markers go into the event's copy; the text for the model is made from the result
        // itself and stays as it was.
        event.block.output = RevealHiddenCharacters(result.output, hidden);
    }
    event.block.error = result.error;
    event.block.outputLanguage = result.outputLanguage;
    event.block.presentedFiles = result.presentedFiles;
    Report(std::move(event));
}

// For results that no step is counted for: the last one of a turn, skipped calls and status cards.
// A pending notice is not added here, and m_currentCallId must still name the call.
void AgentLoop::RecordToolResult(const ToolResult& result, bool startExpanded) {
    ReportToolCard(result, startExpanded);
    AddResultMessage(result, m_currentCallId, std::string());
    m_currentCallId.clear();
}

// Goes through RecordToolResult, so the message is not only shown on a card but also stands in the
// history for a later request.
void AgentLoop::ReportAgentStatus(const std::string& title, const std::vector<std::string>& chips,
                                  const std::string& message) {
    ToolResult result;
    result.toolName = "agent_status";
    result.icon = kWarningIcon;
    result.title = title.empty() ? std::string("Agent Status") : title;
    result.commandEcho = "agent loop";
    result.chips = chips;
    result.error = message;
    RecordToolResult(result, true);
}

// --- Requests ---

std::string AgentLoop::ResolveRequestModel() const {
    // The callback's model wins, but an empty answer falls through to the app state's; with
    // neither, the name is empty.
    if (m_cb.currentModelId) {
        std::string model = m_cb.currentModelId();
        if (!model.empty())
            return model;
    }
    return m_appState ? m_appState->GetModel() : std::string();
}

// Values below 1 count as not set: the loop's own figure is tried first, then the app state's,
// then 8192.
int AgentLoop::RequestContextTokens() const {
    if (m_contextTokens >= 1)
        return m_contextTokens;
    if (m_appState && m_appState->context_length >= 1)
        return m_appState->context_length;
    return 8192;
}

// Uses up the one-time notes while it collects the parts, so it is to be called once per request:
// a second call would no longer find m_systemNote.
AgentLoop::NextRequest AgentLoop::PrepareNextRequest() {
    NextRequest request;
    request.model = ResolveRequestModel();
    const int protocol = m_cb.toolProtocol ? m_cb.toolProtocol() : 0;
    // A stored 0 means no protocol has been noted yet, so the first request logs nothing. A change
    // is logged, and the request goes on with the new protocol.
    if (m_requestProtocol != 0 && m_requestProtocol != protocol && m_appState)
        LogWarning(m_appState->logger, std::string("Agent request protocol changed mid-loop: ") +
                                           ProtocolName(m_requestProtocol) + " -> " + ProtocolName(protocol));
    m_requestProtocol = protocol;
    std::string prompt = m_cb.buildSystemPrompt ? m_cb.buildSystemPrompt() : std::string();
    // Added to the end of this one prompt, on a line of its own.
    if (!m_systemNote.empty()) {
        if (!prompt.empty() && prompt.back() != '\n')
            prompt += '\n';
        prompt += m_systemNote;
        m_systemNote.clear();
    }
    request.systemPrompt = std::move(prompt);
    request.contextTokens = RequestContextTokens();
    request.nativeTools = protocol == kToolProtocolNative;
    request.toolsJson = request.nativeTools ? GetNativeToolsJson() : std::string();
    ChatHistory* history = History();
    // The request is returned with what is filled in so far. m_loopNote is kept, as there is no
    // history to carry it.
    if (!history)
        return request;
    if (m_cb.buildToolContext) {
        const std::string cwd = m_cb.buildToolContext().cwd;
        if (!cwd.empty()) {
            SetConversationToolCwd(*history, cwd);
            history->SetElisionFolder(cwd); // elided texts are spooled where the tools read
        }
    }
    if (!m_loopNote.empty()) {
        // Travels in the history, not in the request. The caller has to clear m_requestNote
        // afterwards, as ContinueOrFinish and BuildNextRequest do, or the note would go out again
        // with later requests.
        history->m_requestNote = m_loopNote;
        m_loopNote.clear();
    }
    return request;
}

// Makes the whole body for sendRequest. Without a history it is empty, and ContinueOrFinish, which
// tests the history itself, does not send it.
std::string AgentLoop::BuildNextRequest() {
    const NextRequest r = PrepareNextRequest();
    ChatHistory* history = History();
    if (!history)
        return {};
    std::string body = history->BuildChatRequestJson(r.model, r.systemPrompt, r.contextTokens, r.toolsJson,
                                                     {.nativeTools = r.nativeTools, .agentMode = true});
    history->m_requestNote.clear();
    return body;
}
