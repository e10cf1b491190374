#include "tools/tool_worker.h"

#include "app/post_event.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_registry.h"

#include <exception>
#include <system_error>
#include <thread>

wxDEFINE_EVENT(EVT_TOOL_WORKER_RESULT, wxCommandEvent);

namespace {

std::atomic<bool> g_failNextStart{false};

void PostResult(const ToolWorkerJob& job, ToolWorkerResult result) {
    auto* event = new wxCommandEvent(EVT_TOOL_WORKER_RESULT, 0);
    event->SetClientObject(new ToolWorkerResultClientData(std::move(result)));
    PostEventIfAlive(job.owner, job.aliveToken, event);
}

} // namespace

void RunWorkerTool(ToolWorkerJob& job) {
    ToolWorkerResult result;
    result.toolName = job.call.name;
    const bool cancelledBefore = job.cancel && job.cancel->load();
    if (cancelledBefore) {
        result.outcome = MakeToolError(job.call, "Tool cancelled before execution began.");
        result.outcome.result.chips = {"cancelled"};
    } else {
        try {
            result.outcome = DispatchToolInvocation(job.call, job.context, DispatchDeps{});
            if (result.outcome.status == DispatchStatus::Async) {
                ToolResult& r = result.outcome.result;
                result.outcome.status = DispatchStatus::Failed;
                r.toolName = job.call.name;
                r.rawCall = job.call.raw;
                r.title = job.call.name.empty() ? std::string("Tool") : job.call.name;
                r.commandEcho = FormatSlashCommand(job.call.name, job.call.args);
                r.chips = {"error"};
                r.error = "Internal tool registration error: a generic worker tool attempted to start a second "
                          "async executor.";
            }
        } catch (const std::exception& e) {
            result.outcome = MakeToolError(job.call, std::string("Background tool failed: ") + e.what());
        } catch (...) {
            result.outcome = MakeToolError(job.call, "Background tool failed with an unknown error.");
        }
    }
    result.cancelled = cancelledBefore || (job.cancel && job.cancel->load());
    // Idle before the result is seen, so the handler may start the next call at once.
    if (job.busy) job.busy->exchange(false);
    PostResult(job, std::move(result));
}

namespace {

void WorkerThreadMain(ToolWorkerJob* raw) {
    std::unique_ptr<ToolWorkerJob> job(raw);
    RunWorkerTool(*job);
}

} // namespace

bool StartWorkerTool(ToolWorkerRunner& runner, const ToolInvocation& call, const ToolContext& context) {
    const ToolSpec* spec = GetToolRegistry().FindTool(call.name);
    if (!spec || !spec->safety.genericWorker || spec->safety.async) return false;
    if (!runner.busy) return false;
    bool expected = false;
    if (!runner.busy->compare_exchange_strong(expected, true)) return false;

    std::unique_ptr<ToolWorkerJob> job;
    try {
        runner.cancel = std::make_shared<std::atomic<bool>>(false);
        job = std::make_unique<ToolWorkerJob>();
        job->call = call;
        job->context = context;
        job->context.history = nullptr;
        job->context.aliveToken.reset();
        job->cancel = runner.cancel;
        job->busy = runner.busy;
        job->aliveToken = runner.aliveToken;
        job->owner = runner.owner;
        job->inFlight = InFlightWorkRegistry::Instance().Take();
        if (g_failNextStart.exchange(false)) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread creation failed");
        }
        std::thread thread(&WorkerThreadMain, job.get());
        job.release(); // the thread owns it now
        thread.detach();
        return true;
    } catch (const std::exception& e) {
        runner.busy->store(false);
        // The call was taken, so it is answered: a failure the agent loop reports like any
        // other result, instead of a call that never comes back.
        ToolWorkerJob answer;
        answer.owner = runner.owner;
        answer.aliveToken = runner.aliveToken;
        ToolWorkerResult result;
        result.toolName = call.name;
        result.outcome = MakeToolError(call, std::string("Background tool could not start: ") + e.what());
        result.outcome.result.chips = {"error"};
        job.reset(); // gives the in-flight count back
        PostResult(answer, std::move(result));
        return true;
    }
}

namespace cw_tools_testing {
void FailNextWorkerThreadStart() { g_failNextStart.store(true); }
} // namespace cw_tools_testing
