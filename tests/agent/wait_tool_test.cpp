// The wait tool in the loop: its arguments, the per-turn budget, the result texts, Stop, and
// that a wait costs no tool step. The test hands each timer result to the loop itself.
#include "agent/loop_fixture.h"
#include "agent/wait_tool.h"

namespace {

using namespace cw_agent_test;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kBudgetSentence = " Wait budget this turn: ";

TEST(WaitTool, Arguments) {
    const struct {
        std::string args;
        bool ok;
        int seconds;
        std::string reason;
    } cases[] = {
        {"15", true, 15, ""},
        {"600", true, 600, ""},
        {"  90\tmonitoring build 12  ", true, 90, "monitoring build 12"},
        {"120 \t \n", true, 120, ""},
        {"14", false, 0, ""},
        {"601", false, 0, ""},
        {"0", false, 0, ""},
        {"-20", false, 0, ""},
        {"+20", false, 0, ""},
        {"20s", false, 0, ""},
        {"1e2", false, 0, ""},
        {"", false, 0, ""},
        {" \t", false, 0, ""},
        {"999999999999", false, 0, ""},
        {"99999999999999999999999999999 x", false, 0, ""},
    };
    for (const auto& c : cases) {
        int seconds = -1;
        std::string reason = "old";
        EXPECT_EQ(ParseWaitArgs(c.args, seconds, reason), c.ok) << '"' << c.args << '"';
        EXPECT_EQ(seconds, c.seconds) << c.args;
        EXPECT_EQ(reason, c.reason) << c.args;
    }
}

class WaitLoopTest : public LoopTest {
protected:
    // Starts a wait in a fresh reply; true when the timer runs for it.
    bool Wait(const std::string& args) {
        loop.DispatchToolCall(Reply({{"wait", args}})[0]);
        return loop.IsBackgroundRunning();
    }
    // The timer ends the running wait as it would after its whole length.
    bool Finish(int seconds, double elapsed, const std::string& reason = {}, bool cancelled = false) {
        waitExecutor.Cancel(); // the test owner ignores the executor's own event
        WaitResult result;
        result.seconds = seconds;
        result.elapsedSeconds = elapsed;
        result.reason = reason;
        result.cancelled = cancelled;
        return loop.OnWaitFinished(result);
    }
    std::string LastResult() const { return ToolResults(history).back().content; }
};

TEST_F(WaitLoopTest, AFinishedWaitReportsTheBudgetAndCostsNoStep) {
    loop.BeginTurn();
    ASSERT_TRUE(Wait("120 waiting for model download"));
    const auto running = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(running.back().block.waitSeconds, 120);
    EXPECT_EQ(running.back().block.waitReason, "waiting for model download");
    ASSERT_TRUE(Finish(120, 120.2, "waiting for model download"));
    EXPECT_FALSE(Finish(120, 1)) << "no wait runs any more";
    EXPECT_TRUE(Contains(LastResult(), "[status: waited, 120s]")) << LastResult();
    EXPECT_TRUE(Contains(
        LastResult(), "Waited 120 seconds (waiting for model download). Wait budget this turn: 120s used of "
                      "1800s. Run ONE status check now; if the work is still in progress, you may wait "
                      "again."));
    EXPECT_TRUE(loop.RecentCalls().empty()) << "the status check after a wait is no repetition";

    ASSERT_TRUE(Wait("30"));
    ASSERT_TRUE(Finish(30, 7.519));
    EXPECT_TRUE(Contains(LastResult(), "[status: waited, 7.52s]"));
    EXPECT_TRUE(Contains(LastResult(), "Waited 30 seconds. Wait budget this turn: 150s used"));
    EXPECT_FALSE(Contains(LastResult(), "[agent tool step"));

    // Steps counted later go on from those counted before.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(Wait("15"));
        ASSERT_TRUE(Finish(15, 15));
    }
    EXPECT_EQ(loop.ToolSteps(), 0);
    loop.DispatchToolCall(Reply({{"probe", "status"}})[0]);
    EXPECT_TRUE(Contains(LastResult(), "[agent tool step 1 of"));
}

TEST_F(WaitLoopTest, TheBudgetRefusesWhatItCannotCover) {
    loop.BeginTurn();
    for (int seconds : {600, 600, 500}) {
        ASSERT_TRUE(Wait(std::to_string(seconds)));
        ASSERT_TRUE(Finish(seconds, seconds));
    }
    EXPECT_EQ(loop.WaitUsedSeconds(), 1700);
    EXPECT_FALSE(Wait("120"));
    EXPECT_TRUE(Contains(LastResult(), "[status: blocked, wait budget]"));
    EXPECT_TRUE(Contains(LastResult(),
                         "Wait budget exhausted for this turn (1700s used of 1800s; 100s remaining, 120s "
                         "requested). Do not call wait again this turn. Report the current status of the "
                         "monitored work from the evidence you already have, tell the user it is still in "
                         "progress, and suggest they ask you to check again later."))
        << LastResult();
    ASSERT_TRUE(Wait("100")) << "a request of exactly what remains starts";
    ASSERT_TRUE(Finish(100, 100));
    EXPECT_FALSE(Wait("15"));
    EXPECT_TRUE(Contains(LastResult(), "(1800s used of 1800s; 0s remaining, 15s requested)"));
    EXPECT_EQ(loop.ToolSteps(), 0);

    // Refusals of other kinds.
    EXPECT_FALSE(Wait("20s"));
    EXPECT_TRUE(Contains(LastResult(), "[status: error]"));
    EXPECT_TRUE(Contains(LastResult(), "wait args must be '<seconds> [reason]' with seconds 15-600."));
    loop.BeginTurn();
    ASSERT_TRUE(waitExecutor.Start(60, "someone else's"));
    EXPECT_FALSE(Wait("30"));
    EXPECT_TRUE(Contains(LastResult(), "[status: error, launch failed]"));
    EXPECT_TRUE(Contains(LastResult(), "The wait timer is unavailable or already running."));
    EXPECT_EQ(loop.WaitUsedSeconds(), 0);
    waitExecutor.Cancel();
}

TEST_F(WaitLoopTest, StopDuringAWait) {
    loop.BeginTurn();
    ASSERT_TRUE(Wait("300"));
    const size_t requests = bodies.size();
    loop.RequestStop();
    EXPECT_FALSE(waitExecutor.IsRunning()) << "Stop cancels the timer";
    WaitResult result;
    result.seconds = 300;
    result.elapsedSeconds = 20.3;
    result.cancelled = true;
    ASSERT_TRUE(loop.OnWaitFinished(result));
    const std::string text = LastResult();
    EXPECT_TRUE(Contains(text, "[status: cancelled, 20s]")) << text;
    EXPECT_TRUE(Contains(text, "Waited 300 seconds."));
    EXPECT_FALSE(Contains(text, kBudgetSentence));
    EXPECT_EQ(loop.WaitUsedSeconds(), 300) << "a cancelled wait stays charged";
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped by user.");
    EXPECT_EQ(bodies.size(), requests);
    EXPECT_FALSE(loop.OnWaitFinished(result)) << "after its turn a wait result is refused";
}

} // namespace
