// The generic tool worker: runs one call of a genericWorker tool on a detached thread and
// posts its outcome to the window as EVT_TOOL_WORKER_RESULT. One runner per window, at
// most one call at a time. StartWorkerTool and the cancel flag: GUI thread.
#pragma once

#include "app/post_event.h"
#include "tools/tool_invocation.h"
#include "tools/tool_result.h"

#include <wx/clntdata.h>
#include <wx/event.h>

#include <atomic>
#include <memory>
#include <string>

struct ToolWorkerRunner {
    wxEvtHandler* owner = nullptr; // receives the result event
    std::weak_ptr<std::atomic<bool>> aliveToken;
    // Replaced by a fresh flag at every start, so a stop aimed at an earlier call cannot
    // cancel a later one. Setting it does not stop a running call: its result comes back
    // marked cancelled.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

struct ToolWorkerResult {
    std::string toolName; // the call's name as written
    DispatchOutcome outcome;
    bool cancelled = false;
};

class ToolWorkerResultClientData : public wxClientData {
public:
    explicit ToolWorkerResultClientData(ToolWorkerResult result) : m_result(std::move(result)) {}
    ToolWorkerResult& Result() { return m_result; }

private:
    ToolWorkerResult m_result;
};

// What the starting thread hands to the worker thread, which owns and destroys it.
struct ToolWorkerJob {
    // First member, so the in-flight count is given back last.
    InFlightWorkGuard inFlight;
    ToolInvocation call;
    ToolContext context; // without window, conversation and alive token
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> busy;
    std::weak_ptr<std::atomic<bool>> aliveToken;
    wxEvtHandler* owner = nullptr;
};

// Id 0; the client object is a ToolWorkerResultClientData that the handler takes over.
wxDECLARE_EVENT(EVT_TOOL_WORKER_RESULT, wxCommandEvent);

// True when the call was taken: its outcome arrives as an EVT_TOOL_WORKER_RESULT event,
// also when the thread could not be started (a Failed outcome; the runner is idle again).
// False, with nothing started or posted, for a tool that is unknown, not a generic-worker
// tool or async, and while the runner is busy.
bool StartWorkerTool(ToolWorkerRunner& runner, const ToolInvocation& call, const ToolContext& context);

// The worker thread's body: runs the call unless cancelled first, clears busy, then posts.
void RunWorkerTool(ToolWorkerJob& job);

namespace cw_tools_testing {
// Makes the next StartWorkerTool fail as if no thread could be created.
void FailNextWorkerThreadStart();
} // namespace cw_tools_testing
