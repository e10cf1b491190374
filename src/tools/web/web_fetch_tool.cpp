/*
 * Runs one fetch on a detached thread and hands its outcome back as an event. The starting thread
 * checks the runner, marks it busy and creates the worker; the worker fetches, clears the busy
 * mark and posts the result through the runner's owner and alive token. Both sides hold the cancel
 * and busy flags by shared pointer, so the flags outlive a runner destroyed in mid-fetch. Failures
 * and cancels travel in the same result record as a finished report.
 */
#include "tools/web/web_fetch_tool.h"

#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_fetch_report.h"

#include <wx/thread.h>

#include <algorithm>
#include <exception>
#include <mutex>

wxDEFINE_EVENT(EVT_WEB_FETCH_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_WEB_FETCH_ERROR, wxCommandEvent);

namespace {

std::mutex g_hookMutex;
cw_webfetch_testing::WorkerStageHook g_stageHook;
std::atomic<bool> g_failNextStart{false};

void RunStageHook(cw_webfetch_testing::WorkerStage stage, const ToolContext& context) {
    // Copied under the lock and called outside it, so a hook that waits does not block a thread
    // that is setting another one.
    cw_webfetch_testing::WorkerStageHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_stageHook;
    }
    if (hook)
        hook(stage, context);
}

class WebFetchWorker : public wxThread {
public:
    // Runs on the starting thread: the in-flight guard is taken before the thread exists, which
    // leaves no gap in which a started fetch goes uncounted.
    WebFetchWorker(const WebFetchRunner& runner, std::string urlText, std::string commandEcho, ToolContext context)
        : wxThread(wxTHREAD_DETACHED), m_owner(runner.owner), m_alive(runner.alive), m_cancel(runner.cancel),
          m_busy(runner.busy), m_urlText(std::move(urlText)), m_commandEcho(std::move(commandEcho)),
          m_context(std::move(context)), m_inFlight(InFlightWorkRegistry::Instance().Take()) {}

protected:
    ExitCode Entry() override {
        WebFetchResult result = Fetch();
        // Idle before the post: a second web_fetch_url queued behind this one in the same
        // batch starts from the result's handler and must not find the runner busy.
        m_busy->exchange(false);
        auto* event = new wxCommandEvent(EVT_WEB_FETCH_RESULT, 0);
        event->SetClientObject(new WebFetchResultClientData(std::move(result)));
        PostEventIfAlive(m_owner, m_alive, event);
        // Given up only after the post, so the worker still counts as in flight while it builds
        // and posts the event.
        ReleaseInFlightAtThreadExit(std::move(m_inFlight));
        return nullptr;
    }

private:
    WebFetchResult Fetch() {
        WebFetchResult result;
        result.commandEcho = m_commandEcho;
        result.outputLanguage = "markdown";
        RunStageHook(cw_webfetch_testing::WorkerStage::Started, m_context);
        if (IsCancelRequested(m_cancel)) {
            result.cancelled = true;
            result.chips = {"cancelled"};
            result.error = "Web fetch cancelled before it started.";
            return result;
        }
        try {
            result = RunWebFetch(m_urlText, m_context, m_cancel);
        } catch (const std::exception& e) {
            result = WebFetchResult();
            result.outputLanguage = "markdown";
            result.chips = {"failed"};
            result.error = std::string("Web fetch failed: ") + e.what();
        } catch (...) {
            result = WebFetchResult();
            result.outputLanguage = "markdown";
            result.chips = {"failed"};
            result.error = "Web fetch failed: unknown failure";
        }
        // RunWebFetch and both handlers replace the whole record, so the echo is put back here.
        result.commandEcho = m_commandEcho;
        RunStageHook(cw_webfetch_testing::WorkerStage::FetchReturned, m_context);
        // A cancel can also land after the fetch has ended by itself. The chip is added at most
        // once, at the front, and the stock error is filled in only when there is neither a report
        // nor an error.
        if (IsCancelRequested(m_cancel)) {
            // A report that was already complete keeps its output and its files.
            result.cancelled = true;
            if (std::find(result.chips.begin(), result.chips.end(), "cancelled") == result.chips.end())
                result.chips.insert(result.chips.begin(), "cancelled");
            if (result.output.empty() && result.error.empty())
                result.error = kWebFetchCancelledText;
        }
        return result;
    }

    wxEvtHandler* m_owner;
    WeakAliveToken m_alive;
    WebFetchCancelFlag m_cancel;
    std::shared_ptr<std::atomic<bool>> m_busy;
    std::string m_urlText;
    std::string m_commandEcho;
    ToolContext m_context;
    InFlightWorkGuard m_inFlight;
};

} // namespace

WebFetchRunner::~WebFetchRunner() {
    CancelFetch();
}

void WebFetchRunner::CancelFetch() {
    if (!cancel)
        return;
    cancel->exchange(true);
    CancelAllWebFetches(cancel);
}

// 3000 stays 3000, while 0, -1 and 20000 become 15000.
int WebFetchTimeoutFor(int toolTimeoutMs) {
    return toolTimeoutMs >= 1 && toolTimeoutMs <= kWebFetchMaxTimeoutMs ? toolTimeoutMs : kWebFetchMaxTimeoutMs;
}

bool StartWebFetchTool(WebFetchRunner& runner, const std::string& urlText, const std::string& commandEcho,
                       const ToolContext& context) {
    if (!runner.busy || !runner.cancel || runner.busy->load())
        return false;
    if (TrimAsciiSpace(urlText).empty())
        return false;
    // The flag is cleared rather than replaced, because its address is the registry key. The busy
    // check above keeps this from wiping a cancel meant for a fetch still running.
    runner.cancel->exchange(false);
    runner.busy->exchange(true);

    ToolContext copy = context;
    // The worker reaches the window only through the runner's owner and token.
    copy.history = nullptr;
    copy.aliveToken = runner.alive;
    copy.setupConnection = nullptr;
    copy.toolTimeoutMs = WebFetchTimeoutFor(context.toolTimeoutMs);

    auto* worker = new WebFetchWorker(runner, urlText, commandEcho, std::move(copy));
    // A detached wxThread frees itself only once it has run, so one that never started is deleted
    // here.
    if (g_failNextStart.exchange(false) || worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        runner.busy->exchange(false);
        delete worker;
        return false;
    }
    return true;
}

namespace cw_webfetch_testing {
void SetWorkerStageHook(WorkerStageHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_stageHook = std::move(hook);
}
void FailNextWorkerStart() {
    g_failNextStart.store(true);
}
} // namespace cw_webfetch_testing
