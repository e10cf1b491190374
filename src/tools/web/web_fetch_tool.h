// The web_fetch_url tool's runner and worker: StartWebFetchTool starts one worker thread per
// window and returns at once; the worker runs RunWebFetch and posts the WebFetchResult to
// the window as EVT_WEB_FETCH_RESULT. Stop and the window's closing set the runner's cancel
// flag and call CancelAllWebFetches, which shuts down the socket the fetch is blocked on.
// StartWebFetchTool and the runner: GUI thread. The worker never touches a window and counts
// in the in-flight work registry, so the exit drain waits for it.
#pragma once

#include "app/post_event.h"
#include "tools/tool_result.h"
#include "tools/web/web_fetch_result.h"

#include <wx/clntdata.h>
#include <wx/event.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// The longest a fetch may take; a call's tool time-out outside 1..15000 ms becomes this.
inline constexpr int kWebFetchMaxTimeoutMs = 15000;

class WebFetchResultClientData : public wxClientData {
public:
    explicit WebFetchResultClientData(WebFetchResult result) : m_result(std::move(result)) {}
    WebFetchResult& Result() { return m_result; }

private:
    WebFetchResult m_result;
};

// Id 0; the client object is a WebFetchResultClientData that the handler takes over.
wxDECLARE_EVENT(EVT_WEB_FETCH_RESULT, wxCommandEvent);
// Its string is an error text. Bound by the window; every failure of a fetch travels inside
// the result instead, so nothing posts it.
wxDECLARE_EVENT(EVT_WEB_FETCH_ERROR, wxCommandEvent);

// One per window, at most one fetch at a time. Destroying it cancels the fetch in flight.
class WebFetchRunner {
public:
    WebFetchRunner() = default;
    WebFetchRunner(wxEvtHandler* owner, WeakAliveToken alive) : owner(owner), alive(std::move(alive)) {}
    ~WebFetchRunner();
    WebFetchRunner(const WebFetchRunner&) = delete;
    WebFetchRunner& operator=(const WebFetchRunner&) = delete;

    // Sets the cancel flag and shuts down the request in flight, if any.
    void CancelFetch();

    wxEvtHandler* owner = nullptr; // receives EVT_WEB_FETCH_RESULT
    WeakAliveToken alive;
    // Set by Stop and close; cleared at every start. Its address keys the abort registry.
    WebFetchCancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    // From a successful start until the worker has its result ready to post.
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

// False, starting nothing, while a fetch runs, for a blank URL text, or when the worker
// cannot start; true when the result will arrive as EVT_WEB_FETCH_RESULT. urlText goes to
// the worker untrimmed; commandEcho travels with the result.
bool StartWebFetchTool(WebFetchRunner& runner, const std::string& urlText, const std::string& commandEcho,
                       const ToolContext& context);

// The time-out a fetch runs with for a call's tool time-out.
int WebFetchTimeoutFor(int toolTimeoutMs);

namespace cw_webfetch_testing {
// Points of the worker where a test may act (set the cancel flag, wait).
enum class WorkerStage {
    Started,      // before the worker looks at the cancel flag
    FetchReturned // after RunWebFetch, before the flag is looked at again
};
// Called on the worker thread with the stage and the context the fetch runs with; an empty
// function removes it.
using WorkerStageHook = std::function<void(WorkerStage stage, const ToolContext& context)>;
void SetWorkerStageHook(WorkerStageHook hook);
// Makes the next StartWebFetchTool fail as if no thread could be created.
void FailNextWorkerStart();
} // namespace cw_webfetch_testing
