// The wait timer in a real GUI event loop: its one result per wait, refusals, cancel, and
// silence once its window is gone.
#include "tools/process/wait_executor.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

class Receiver : public wxEvtHandler {
public:
    Receiver() {
        Bind(EVT_WAIT_RESULT, [this](wxCommandEvent& e) {
            // The event never frees its client object: the receiver owns it, as the window's does.
            std::unique_ptr<WaitResultClientData> data(dynamic_cast<WaitResultClientData*>(e.GetClientObject()));
            e.SetClientObject(nullptr);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(e.GetId(), 0);
            results.push_back(data->Result());
        });
    }
    std::vector<WaitResult> results;
};

// Runs a real event loop for ms milliseconds, or until done() holds when given.
void RunLoop(int ms, const std::function<bool()>& done = {}) {
    wxEventLoop loop;
    wxTimer poll;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if ((done && done()) || std::chrono::steady_clock::now() >= end)
            loop.Exit();
    });
    poll.Start(5);
    loop.Run();
}

struct Waiter {
    AliveToken alive = MakeAliveToken();
    Receiver receiver;
    std::unique_ptr<WaitExecutor> executor = std::make_unique<WaitExecutor>(&receiver, alive);
    // A requested second lasts this many milliseconds.
    explicit Waiter(int msPerSecond = 1000) { executor->SetMillisecondsPerSecond(msPerSecond); }
};

TEST(WaitExecutor, AWaitEndsOnceWithItsLengthMeasuredTimeAndReason) {
    struct Case {
        int seconds;
        int msPerSecond;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{{1, 1000, "the build runs"}, {15, 40, ""}}) {
        SCOPED_TRACE(c.seconds);
        Waiter w(c.msPerSecond);
        ASSERT_TRUE(w.executor->Start(c.seconds, c.reason));
        EXPECT_TRUE(w.executor->IsRunning());
        const double expected = c.seconds * c.msPerSecond / 1000.0;
        RunLoop(static_cast<int>(expected * 1000) + 5000, [&] { return !w.receiver.results.empty(); });
        RunLoop(100); // and nothing more after it
        ASSERT_EQ(w.receiver.results.size(), 1u);
        const WaitResult& r = w.receiver.results[0];
        EXPECT_EQ(r.seconds, c.seconds);
        EXPECT_NEAR(r.elapsedSeconds, expected, 0.25);
        EXPECT_GE(r.elapsedSeconds, expected - 0.01);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_FALSE(r.cancelled);
        EXPECT_FALSE(w.executor->IsRunning());
        // One wait at a time, but the next one may follow.
        EXPECT_TRUE(w.executor->Start(1, "again"));
    }
}

TEST(WaitExecutor, RefusedStartsChangeNothing) {
    Waiter w(100);
    EXPECT_FALSE(w.executor->Start(0, "zero"));
    EXPECT_FALSE(w.executor->Start(-5, "negative"));
    EXPECT_FALSE(w.executor->IsRunning());

    ASSERT_TRUE(w.executor->Start(3, "first"));
    RunLoop(150);
    // A second Start neither replaces the first wait nor restarts its timer or stopwatch.
    EXPECT_FALSE(w.executor->Start(9, "second"));
    RunLoop(5000, [&] { return !w.receiver.results.empty(); });
    ASSERT_EQ(w.receiver.results.size(), 1u);
    EXPECT_EQ(w.receiver.results[0].seconds, 3);
    EXPECT_EQ(w.receiver.results[0].reason, "first");
    EXPECT_NEAR(w.receiver.results[0].elapsedSeconds, 0.3, 0.1);
}

TEST(WaitExecutor, CancelPostsOneCancelledResultLaterAndTheTimerNothingMore) {
    Waiter w(50);
    w.executor->Cancel(); // idle: nothing
    ASSERT_TRUE(w.executor->Start(4, "download"));
    w.executor->Cancel();
    EXPECT_FALSE(w.executor->IsRunning());
    // The result is queued, never handled inside Cancel.
    EXPECT_TRUE(w.receiver.results.empty());
    RunLoop(400); // past the wait's own end
    ASSERT_EQ(w.receiver.results.size(), 1u);
    EXPECT_TRUE(w.receiver.results[0].cancelled);
    EXPECT_EQ(w.receiver.results[0].seconds, 4);
    EXPECT_EQ(w.receiver.results[0].reason, "download");
    EXPECT_LT(w.receiver.results[0].elapsedSeconds, 0.05);
}

TEST(WaitExecutor, AGoneWindowGetsNothing) {
    {
        // Closed during the wait.
        Waiter w(20);
        ASSERT_TRUE(w.executor->Start(5, "r"));
        ClearAliveToken(w.alive);
        RunLoop(300);
        w.executor->Cancel();
        RunLoop(50);
        EXPECT_TRUE(w.receiver.results.empty());
    }
    {
        // The executor destroyed with its window while it waits.
        Waiter w(20);
        ASSERT_TRUE(w.executor->Start(5, "r"));
        w.executor.reset();
        RunLoop(300);
        EXPECT_TRUE(w.receiver.results.empty());
    }
}

} // namespace
