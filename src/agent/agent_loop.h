// One user turn of agent mode as a chain of model requests and tool calls. The window
// starts the turn and sends the first request; from then on the loop runs each call (or
// holds it for approval, or waits for its background worker), appends every result to the
// conversation with a step banner, and sends the next request through a callback, until a
// reply carries no call or a cap, a guard, a failure or Stop ends the turn (EndTurn).
// Everything it shows goes to the AgentEventSink. The loop owns no runner: it holds the
// window's, and shares with their workers only the runners' cancel flags.
// GUI thread only; not copyable.
#pragma once

#include "agent/agent_events.h"
#include "agent/next_request.h"
#include "agent/tool_call_guards.h"
#include "tools/process/run_script.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ChatHistory;
struct AppState;
struct ApprovalCard;
struct ToolWorkerRunner;
struct ToolWorkerResult;
struct GrepResult;
class GrepRunner;
class CmdRunner;
struct CmdResult;
struct PythonRunResult;
struct PySessionResult;
struct WebFetchResult;
class PythonRunner;
class PythonSessionManager;
class WebFetchRunner;
class WaitExecutor;
struct WaitResult;
struct DispatchOutcome;

class AgentLoop {
public:
    using NextRequest = AgentNextRequest;

    // Each may be empty; the loop then falls back as noted.
    struct Callbacks {
        // Starts the next streaming request; false (or empty) ends the turn SendFailed.
        std::function<bool(const std::string& model, const std::string& requestJson, unsigned long requestId)>
            sendRequest;
        // When set, it takes the next request's parts instead: the window builds the body from
        // a copy of the conversation (a long one on a worker) and sends it. False ends the turn
        // SendFailed; a body that cannot be sent later is reported with NextRequestNotSent.
        std::function<bool(NextRequest&& request, unsigned long requestId)> startRequest;
        std::function<ToolContext()> buildToolContext;  // a default context without it
        std::function<std::string()> buildSystemPrompt; // empty prompt without it
        std::function<unsigned long()> nextRequestId;   // 0 without it
        std::function<int()> toolProtocol;              // a ToolProtocol; 0 without it
        std::function<std::string()> currentModelId;    // the Model setting without it (or when empty)
    };

    static constexpr int kMalformedCap = 3;
    static constexpr int kDefaultStepCap = 40;
    static constexpr size_t kBatchCeiling = 8;
    static constexpr int kLoopNoteCap = 24;

    // history: the window's slot of its current conversation, read at every use. Every
    // pointer may be null; a null sink reports nothing, a null runner is skipped.
    AgentLoop(ChatHistory** history, AgentEventSink* sink, AppState* appState, GrepRunner* grepRunner,
              CmdRunner* cmdRunner, PythonRunner* pythonRunner, PythonSessionManager* pySessions,
              WebFetchRunner* webFetchRunner, ToolWorkerRunner* toolWorkerRunner, WaitExecutor* waitExecutor);
    AgentLoop(const AgentLoop&) = delete;
    AgentLoop& operator=(const AgentLoop&) = delete;

    void SetCallbacks(Callbacks&& callbacks);

    // The turn.
    void BeginTurn();
    // A completed reply of the turn: a stop, an empty reply to recover from, native calls
    // (alone or as a batch), a text-protocol call, a malformed call, or no call (the turn
    // ends, or one loop note goes with the next request). False when no turn is active or
    // the reply ended the turn here, so the window finishes the request itself.
    bool HandleAssistantReply(const std::string& replyText, const std::string& nativeToolCallsJson);
    // One note for the next request when the reply hid a call in its reasoning, or only
    // narrated a step after the turn made calls; true when it was sent.
    bool InjectLoopNote(const std::string& replyText, bool previousWasNote);
    void EndTurn(AgentEndReason reason, const std::string& message);
    // Flags Stop and cancels the background call in flight; the turn ends at its next
    // decision point (or when the call's result arrives). A second Stop while the stopped
    // call has still not reported answers it "cancelled" and ends the turn, so a worker that
    // never returns cannot hold the window; its result then arrives late.
    void RequestStop();
    // A failed request of the turn: true when the window is to send it again after delayMs
    // (a transient failure, at most two retries since the last non-empty reply; attempt is
    // 1-based). Otherwise the window calls FailTurnOnModelError, which shows the Agent Status
    // card (not for "repetition loop" or "Failed to start chat request", already told) and
    // ends the turn.
    bool ShouldRetryModelError(const std::string& error, int& attempt, int& delayMs);
    // toldByWindow: the window has explained the failure itself (no card).
    void FailTurnOnModelError(const std::string& error, bool toldByWindow = false);
    // The one continuation after every result: the step cap, Stop, the next queued call,
    // or the next model request.
    void ContinueOrFinish();
    // False when nothing is queued; else dispatches the first queued call.
    bool RunNextQueued();
    // Calls of one reply that run after the first, each before the next request.
    void QueueCalls(std::vector<ToolInvocation> calls);
    // The native tool_calls of a reply as records (unwrap notices go to the next result).
    std::vector<ToolInvocation> ParseNativeToolCalls(const std::string& toolCallsJson);

    // Calls and results. Each bool answers whether the turn goes on.
    bool DispatchToolCall(const ToolInvocation& call);
    bool RunToolCall(const ToolInvocation& call, const ToolContext& context);
    bool HandleDispatchOutcome(const ToolInvocation& call, const ToolContext& context,
                               const DispatchOutcome& outcome);
    // The generic worker's result; false (nothing changed) when it is not the running call's.
    bool OnWorkerToolFinished(const ToolWorkerResult& result);
    // The background runners' results and start failures. Each is false, changing nothing,
    // unless a turn is active and its kind of call is the one in flight (no id is compared).
    // A result closes the call (FinishBackgroundCall); a start failure answers it "launch
    // failed" without counting a step, and the turn goes on.
    bool OnPowerShellFinished(const CmdResult& result);
    bool OnPowerShellError(const std::string& message);
    bool OnGrepFinished(const GrepResult& result);
    // A finished xlsx_create_workbook with nothing queued ends the turn itself.
    bool OnPythonRunnerFinished(const PythonRunResult& result);
    bool OnPythonRunnerError(const std::string& message);
    bool OnPySessionFinished(const PySessionResult& result);
    bool OnWebFetchFinished(const WebFetchResult& result);
    bool OnWebFetchError(const std::string& message);
    // Closes the background call: appends its result and continues, or, stopped, records it
    // and ends the turn Cancelled.
    bool FinishBackgroundCall(const ToolInvocation& call, ToolResult& result, bool stopped,
                              bool countsAsStep);
    bool StartWait(const ToolInvocation& call, const ToolContext& context);
    // The wait timer's result; false (nothing changed) when no wait is the running call.
    bool OnWaitFinished(const WaitResult& result);
    // The user's answer to the card that waits. Each is false and changes nothing unless a
    // turn is active and a card waits. Approve: a grant is recorded and the call dispatched
    // again (an approval card may follow); an approval runs the call, and trustChat trusts
    // the chat's tools. Deny: the call and the rest of its batch are answered as not run
    // and the turn goes on.
    bool ApprovePending(bool trustChat);
    bool DenyPending();
    // Stop while an approval card waits: the call is answered, the turn ends Cancelled.
    bool CancelPendingApproval();
    void RememberOutputHash(const ToolInvocation& call, bool failed, const std::string& output);
    void ShowRunningCard(const ToolInvocation& call, const ToolContext& context);
    // Card plus tool-result message, with the step banner when it counts as a step.
    void AppendToolResult(const ToolResult& result, bool countsAsStep);
    void AppendResultAndContinue(const ToolResult& result, bool countsAsStep);
    // Answers every queued call "Not executed: " + reason under its own id.
    void MarkQueuedNotExecuted(const std::string& reason);
    void ReportToolCard(const ToolResult& result, bool startExpanded);
    // Card plus tool-result message, no step counted.
    void RecordToolResult(const ToolResult& result, bool startExpanded);
    void ReportAgentStatus(const std::string& title, const std::vector<std::string>& chips,
                           const std::string& message);

    // Requests.
    std::string ResolveRequestModel() const;
    // The turn's context length, else the ContextLength setting, else 8192.
    int RequestContextTokens() const;
    // Readies the conversation for the next request (working folder, loop note) and gives its
    // parts; BuildNextRequest builds the body from them in place.
    NextRequest PrepareNextRequest();
    std::string BuildNextRequest();
    // The next request's body could not be sent: its empty reply goes and the turn ends.
    void NextRequestNotSent();

    // What the window reads and sets.
    bool IsTurnInProgress() const { return m_active; }
    bool IsStopRequested() const { return m_stopRequested; }
    void SetStopRequested() { m_stopRequested = true; } // the window ends a stopped turn itself
    bool IsBackgroundRunning() const { return m_backgroundRunning; }
    bool IsApprovalPending() const { return m_approvalPending; }
    const std::string& PendingGrantFolder() const { return m_pendingGrantFolder; }
    bool IsRetryPending() const { return m_retryPending; }
    void ClearRetryPending() { m_retryPending = false; }
    int RetrySerial() const { return m_retrySerial; }
    int StepCap() const { return m_stepCap; }
    void SetStepCap(int cap) { m_stepCap = cap; }
    void SetContextTokens(int tokens) { m_contextTokens = tokens; }
    int RequestProtocol() const { return m_requestProtocol; }
    void SetRequestProtocol(int protocol) { m_requestProtocol = protocol; }

    // Turn state, for the window's reports and for tests.
    int ToolSteps() const { return m_toolSteps; }
    int MalformedRun() const { return m_malformedRun; }
    int DispatchedCalls() const { return m_dispatchedCalls; }
    const std::vector<ToolInvocation>& QueuedCalls() const { return m_queuedCalls; }
    const std::vector<RecentToolCall>& RecentCalls() const { return m_recentCalls; }
    const ToolInvocation& RunningCall() const { return m_runningCall; }
    const ToolInvocation& PendingCall() const { return m_pendingCall; }
    const std::string& PendingNotice() const { return m_pendingNotice; }
    void AppendPendingNotice(const std::string& notice) { m_pendingNotice += notice; }
    const std::string& LoopNote() const { return m_loopNote; }
    void SetLoopNote(const std::string& note) { m_loopNote = note; }
    void SetSystemNote(const std::string& note) { m_systemNote = note; }
    const std::vector<std::string>& ApprovedScripts() const { return m_approvedScripts; }
    int WaitUsedSeconds() const { return m_waitUsedSeconds; }
    int WaitBudgetSeconds() const { return m_waitBudgetSeconds; }

private:
    ChatHistory* History() const { return m_history ? *m_history : nullptr; }
    void Report(AgentEvent event);
    ToolContext FreshToolContext() const;
    std::string ToolWorkingFolder() const;
    // The tool-result message of a result (large outputs stored, text formatted), under id.
    void AddResultMessage(const ToolResult& result, const std::string& id, const std::string& trailer);
    // The guards' and the malformed-call answer's result frame.
    ToolResult GuardResult(const ToolInvocation& call, std::vector<std::string> chips,
                           const std::string& error);
    bool DispatchMalformedCall(const ToolInvocation& call);
    // The steps of DispatchToolCall. A guard that answers the call itself returns whether the
    // turn goes on; nullopt lets the call through.
    std::optional<bool> ApplyLoopGuard(const ToolInvocation& call, const std::string& signature);
    std::optional<bool> ApplyCycleGuard(const ToolInvocation& call, const std::string& signature);
    // Whether the call waits for the user (a folder grant or an approval), with its card; fills
    // in the context's connection plan for python_run_script.
    bool NeedsUserAnswer(const ToolInvocation& call, ToolContext& context, ApprovalCard& card);
    // True when the call runs the script a just-approved creation made, as that creation wrote
    // it (the context then holds those bytes for the run); uses the approval up.
    bool TakeCreatedScriptApproval(const std::string& canonicalName, const ToolInvocation& call,
                                   ToolContext& context);
    // True when the script would get stored keys the user has not confirmed for it.
    bool PlanScriptConnections(const std::string& canonicalName, const ToolInvocation& call, ToolContext& context);
    // Holds the call and shows its approval card.
    void AskUser(const ToolInvocation& call, const ToolContext& context, const ApprovalCard& card);
    // The call in flight on a worker: shown as running until its result arrives.
    void HoldBackgroundCall(const ToolInvocation& call, const ToolContext& context);
    // When a turn runs a background call that matches (named tool): takes it out of the
    // loop into call.
    bool TakeRunningCall(const std::function<bool(const std::string&)>& matches, ToolInvocation& call);
    bool TakeRunningCall(const char* tool, ToolInvocation& call);
    // Answers the running call "cancelled" and ends the turn Cancelled.
    void AbandonStoppedCall();
    // Answers the call "launch failed" (no step counted) and continues the turn.
    void FailBackgroundLaunch(const ToolInvocation& call, const std::string& message);
    // 1 + how often the signature occurs among the last four dispatched calls.
    int CountRecentRepeats(const std::string& signature) const;
    void ClearTurnState();
    bool HandleNativeReply(const std::string& nativeToolCallsJson);
    bool HandleTextReply(const std::string& replyText, bool previousWasNote);
    // Empties the pending slot and hands back what it held.
    ToolInvocation TakePendingCall(ToolContext* context, std::string* grantFolder);

    ChatHistory** m_history;
    AgentEventSink* m_sink;
    AppState* m_appState;
    GrepRunner* m_grepRunner;
    CmdRunner* m_cmdRunner;
    PythonRunner* m_pythonRunner;
    PythonSessionManager* m_pySessions;
    WebFetchRunner* m_webFetchRunner;
    ToolWorkerRunner* m_toolWorkerRunner;
    WaitExecutor* m_waitExecutor;
    Callbacks m_cb;

    bool m_active = false;
    bool m_stopRequested = false;
    int m_toolSteps = 0;
    int m_malformedRun = 0;
    int m_emptyReplies = 0;
    int m_modelRetries = 0;
    int m_retrySerial = 0;
    bool m_retryPending = false;
    int m_requestProtocol = 0;
    std::string m_systemNote;
    int m_loopNotes = 0;
    int m_dispatchedCalls = 0;
    bool m_loopNoteSent = false;
    std::string m_loopNote;
    std::vector<RecentToolCall> m_recentCalls;
    int m_contextTokens = 0;
    std::vector<std::string> m_writtenFiles;
    int m_stepCap = kDefaultStepCap;
    int m_waitUsedSeconds = 0;
    int m_waitBudgetSeconds = 1800;
    std::vector<ToolInvocation> m_queuedCalls;
    std::string m_pendingNotice;
    std::string m_checkpointSignature;
    bool m_cycleCheckpointGiven = false;
    ToolInvocation m_runningCall;
    ToolContext m_runningContext;
    bool m_backgroundRunning = false;
    ToolInvocation m_pendingCall;
    ToolContext m_pendingContext;
    std::string m_pendingGrantFolder;
    bool m_approvalPending = false;
    std::vector<std::string> m_approvedScripts;
    // Connections plans of python_run_script the user said yes to (script_connections.h).
    std::set<std::string> m_confirmedConnectionPlans;
    int m_approvedScriptsCarry = 0;
    // The file the approved creation wrote and the SHA-256 of the bytes approved: another file
    // of that name, or the script changed since, asks again.
    ApprovedScript m_approvedScript;
    std::string m_currentCallId;
};

// The event kind of a result's card.
AgentEventKind AgentEventKindForResult(const ToolResult& result);
