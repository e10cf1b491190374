#include "tools/tool_worker.h"

#include "app/post_event.h"
#include "support/event_pump.h"
#include "tools/test_catalogue.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The window's side: takes each result over, optionally reacting at once.
class ResultSink : public wxEvtHandler {
public:
    ResultSink() { Bind(EVT_TOOL_WORKER_RESULT, &ResultSink::OnResult, this); }

    std::vector<ToolWorkerResult> results;
    std::vector<bool> busyWhenHandled;
    std::function<void()> onResult;
    ToolWorkerRunner* runner = nullptr;

    bool WaitFor(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return results.size() >= count;
    }

    void Pump() { cw_test::PumpEvents(); }

private:
    void OnResult(wxCommandEvent& event) {
        auto* data = static_cast<ToolWorkerResultClientData*>(event.GetClientObject());
        ASSERT_NE(data, nullptr);
        results.push_back(std::move(data->Result()));
        delete data;
        event.SetClientObject(nullptr);
        busyWhenHandled.push_back(runner && runner->busy->load());
        if (onResult) onResult();
    }
};

bool WaitForIdleWorkers(int baseline) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (InFlightWorkRegistry::Instance().Count() > baseline) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using cw_test::Call;

class ToolWorkerTest : public ::testing::Test {
protected:
    AliveToken alive = MakeAliveToken();
    ResultSink sink;
    ToolWorkerRunner runner;
    int baseline = InFlightWorkRegistry::Instance().Count();

    void SetUp() override {
        runner.owner = &sink;
        runner.aliveToken = alive;
        sink.runner = &runner;
        cw_test::ReadGate().Open();
    }
    void TearDown() override {
        cw_test::ReadGate().Open();
        EXPECT_TRUE(WaitForIdleWorkers(baseline));
    }
};

TEST_F(ToolWorkerTest, RunsTheCallAndIsIdleBeforeTheResultArrives) {
    int followUps = 0;
    sink.onResult = [&] {
        // The agent loop may start the next generic-worker call from the handler.
        if (followUps++ == 0) {
            EXPECT_TRUE(StartWorkerTool(runner, Call("read", "second.txt"), ToolContext()));
        }
    };
    ASSERT_TRUE(StartWorkerTool(runner, Call("Read", "first.txt"), ToolContext()));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.results[0].toolName, "Read");
    EXPECT_EQ(sink.results[0].outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(sink.results[0].outcome.result.output, "first.txt");
    EXPECT_FALSE(sink.results[0].cancelled);
    EXPECT_EQ(sink.results[1].outcome.result.output, "second.txt");
    EXPECT_EQ(sink.busyWhenHandled, (std::vector<bool>{false, false}));
}

TEST_F(ToolWorkerTest, RefusesWhileBusyAndForToolsNotRunOnIt) {
    cw_test::ReadGate().Close();
    ASSERT_TRUE(StartWorkerTool(runner, Call("read", "slow.txt"), ToolContext()));
    ASSERT_TRUE(cw_test::ReadGate().WaitEntered());
    const auto running = runner.cancel;
    EXPECT_FALSE(StartWorkerTool(runner, Call("read", "other.txt"), ToolContext()));
    EXPECT_EQ(runner.cancel, running);
    EXPECT_FALSE(running->load());

    // Stop during the run: the read still completes, marked cancelled.
    running->store(true);
    cw_test::ReadGate().Open();
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_TRUE(sink.results[0].cancelled);
    EXPECT_EQ(sink.results[0].outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(sink.results[0].outcome.result.output, "slow.txt");

    // A fresh cancel flag for the next call.
    ASSERT_TRUE(StartWorkerTool(runner, Call("read", "next.txt"), ToolContext()));
    EXPECT_NE(runner.cancel, running);
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_FALSE(sink.results[1].cancelled);

    for (const char* name : {"grep", "pwd", "nope", "wait"}) {
        EXPECT_FALSE(StartWorkerTool(runner, Call(name, "x"), ToolContext())) << name;
    }
    EXPECT_FALSE(runner.busy->load());
}

TEST_F(ToolWorkerTest, CancelledBeforeTheRunDoesNotRunTheCall) {
    const int runsBefore = cw_test::ReadGate().runs;
    ToolWorkerJob job;
    job.call = Call("read", "never.txt");
    job.cancel = std::make_shared<std::atomic<bool>>(true);
    job.busy = runner.busy;
    runner.busy->store(true);
    job.aliveToken = alive;
    job.owner = &sink;
    RunWorkerTool(job);
    EXPECT_FALSE(runner.busy->load());
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(cw_test::ReadGate().runs, runsBefore);
    const ToolWorkerResult& r = sink.results[0];
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(r.outcome.result.error, "Tool cancelled before execution began.");
    EXPECT_EQ(r.outcome.result.chips, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(r.outcome.result.commandEcho, "/read never.txt");
}

TEST_F(ToolWorkerTest, FailuresComeBackAsOutcomes) {
    ASSERT_TRUE(StartWorkerTool(runner, Call("copy", "a b"), ToolContext()));
    ASSERT_TRUE(sink.WaitFor(1));
    ASSERT_TRUE(StartWorkerTool(runner, Call("copy", "other"), ToolContext()));
    ASSERT_TRUE(sink.WaitFor(2));
    ASSERT_TRUE(StartWorkerTool(runner, Call("mkdir", "d"), ToolContext()));
    ASSERT_TRUE(sink.WaitFor(3));
    ASSERT_TRUE(StartWorkerTool(runner, Call("python_create_script", "x.py\ncmdkey /list"), ToolContext()));
    ASSERT_TRUE(sink.WaitFor(4));

    EXPECT_EQ(sink.results[0].outcome.result.error, "Background tool failed: disk on fire");
    EXPECT_EQ(sink.results[1].outcome.result.error, "Background tool failed with an unknown error.");
    EXPECT_EQ(sink.results[2].outcome.result.error, "Internal tool registration error: tool returned Async but is "
                                                    "registered as synchronous. Report this Coralwing bug.");
    EXPECT_EQ(sink.results[3].outcome.result.chips, std::vector<std::string>{"blocked"});
    for (const ToolWorkerResult& r : sink.results) EXPECT_EQ(r.outcome.status, DispatchStatus::Failed);

    // An executor answering Async on the worker is turned into a failure.
    ToolWorkerJob job;
    job.call = Call("grep", "x");
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.aliveToken = alive;
    job.owner = &sink;
    RunWorkerTool(job);
    ASSERT_TRUE(sink.WaitFor(5));
    EXPECT_EQ(sink.results[4].outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(sink.results[4].outcome.result.chips, std::vector<std::string>{"error"});
    EXPECT_EQ(sink.results[4].outcome.result.error, "Internal tool registration error: a generic worker tool "
                                                    "attempted to start a second async executor.");
    EXPECT_EQ(sink.results[4].outcome.result.title, "grep");
}

TEST_F(ToolWorkerTest, ThreadThatCannotStartAnswersTheCallAndFreesTheRunner) {
    cw_tools_testing::FailNextWorkerThreadStart();
    EXPECT_TRUE(StartWorkerTool(runner, Call("read", "a.txt"), ToolContext()));
    EXPECT_FALSE(runner.busy->load());
    EXPECT_EQ(InFlightWorkRegistry::Instance().Count(), baseline);
    ASSERT_TRUE(sink.WaitFor(1));
    const ToolWorkerResult& r = sink.results[0];
    EXPECT_EQ(r.outcome.status, DispatchStatus::Failed);
    EXPECT_EQ(r.outcome.result.error.rfind("Background tool could not start: ", 0), 0u) << r.outcome.result.error;
    EXPECT_EQ(r.outcome.result.chips, std::vector<std::string>{"error"});
    EXPECT_EQ(r.toolName, "read");
    // The runner takes the next call.
    EXPECT_TRUE(StartWorkerTool(runner, Call("read", "b.txt"), ToolContext()));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.results[1].outcome.result.output, "b.txt");
}

TEST_F(ToolWorkerTest, ClosedWindowLosesTheResultButShutDownStillWaits) {
    cw_test::ReadGate().Close();
    ASSERT_TRUE(StartWorkerTool(runner, Call("read", "a.txt"), ToolContext()));
    ASSERT_TRUE(cw_test::ReadGate().WaitEntered());
    EXPECT_EQ(InFlightWorkRegistry::Instance().Count(), baseline + 1);
    ClearAliveToken(alive);
    cw_test::ReadGate().Open();
    EXPECT_EQ(InFlightWorkRegistry::Instance().WaitUntilIdle(std::chrono::seconds(10)), baseline);
    sink.Pump();
    EXPECT_TRUE(sink.results.empty());
    EXPECT_FALSE(runner.busy->load());
}

} // namespace
