// Background calls coming back into their turn: each runner's result for the call in flight,
// results of another kind, start failures, Stop, and the workbook helper that ends a turn.
#include "agent/loop_fixture.h"

#include "tools/files/grep_tool.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/py_session_result.h"
#include "tools/process/python_run_result.h"
#include "tools/web/web_fetch_result.h"

namespace {

using namespace cw_agent_test;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Adds the common opening of these tests: a turn whose first call is already in flight, so that a
// test can play the runner and report back.
class BackgroundLoopTest : public LoopTest {
protected:
    // Starts the reply's first call in the background and queues the rest.
    void Start(const std::vector<std::pair<std::string, std::string>>& calls) {
        loop.BeginTurn();
        // An ASSERT in a void helper leaves just the helper, so the calling test still goes on
        // after a failure here.
        ASSERT_TRUE(RunBatch(Reply(calls)));
        ASSERT_TRUE(loop.IsBackgroundRunning()) << calls.front().first;
    }
};

// A completion is taken only if it fits the tool in flight. A refused one returns false and must
// leave the call running and the conversation without a result, or a stray report would answer the
// wrong call.
TEST_F(BackgroundLoopTest, AResultOfAnotherKindLeavesTheRunningCall) {
    Start({{"powershell", "Get-Date"}});
    GrepResult grep;
    EXPECT_FALSE(loop.OnGrepFinished(grep));
    EXPECT_FALSE(loop.OnPythonRunnerFinished(PythonRunResult()));
    EXPECT_FALSE(loop.OnPySessionFinished(PySessionResult()));
    EXPECT_FALSE(loop.OnWebFetchFinished(WebFetchResult()));
    EXPECT_FALSE(loop.OnWebFetchError("x"));
    EXPECT_TRUE(loop.IsBackgroundRunning());
    EXPECT_EQ(loop.RunningCall().name, "powershell");
    EXPECT_TRUE(ToolResults(history).empty());

    CmdResult run;
    run.command = "Get-Date";
    run.stdoutText = "Sunday";
    run.exitCode = 1;
    // 12.3456 seconds is expected as 12.3s, while the shorter runs further down keep two decimals:
    // 0.5 gives 0.50s.
    run.elapsedSeconds = 12.3456;
    run.truncated = run.stdoutCapped = true;
    ASSERT_TRUE(loop.OnPowerShellFinished(run));
    EXPECT_FALSE(loop.OnPowerShellFinished(run)) << "a second completion is refused";
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].callId, "c1");
    EXPECT_TRUE(Contains(results[0].content, "[status: exit 1, 12.3s, truncated]")) << results[0].content;
    EXPECT_TRUE(Contains(results[0].content, "[agent tool step 1 of"));
    // The accepted completion sends one follow-up request. The refused second one adds neither a
    // result nor a request.
    EXPECT_EQ(bodies.size(), 1u);

    // Outside a turn nothing is taken.
    loop.EndTurn(AgentEndReason::Normal, "");
    EXPECT_FALSE(loop.OnPowerShellFinished(run));
}

// Each runner has its own result type and finishing method, yet all must end alike: the call is
// closed, one result is stored, one step is counted and one request goes out.
TEST_F(BackgroundLoopTest, EachRunnerClosesItsCall) {
    const struct {
        const char* tool;
        std::function<bool(AgentLoop&)> finish;
        std::string expected;
    } cases[] = {
        {"grep",
         [](AgentLoop& l) {
             GrepResult r;
             r.commandEcho = "/grep needle";
             r.chips = {"1 match"};
             r.output = "a.txt:3: needle";
             return l.OnGrepFinished(r);
         },
         "a.txt:3: needle"},
        {"csv_inspect",
         [](AgentLoop& l) {
             PythonRunResult r;
             r.exitCode = 0;
             r.elapsedSeconds = 0.5;
             r.stdoutText = R"({"rows": 3})";
             return l.OnPythonRunnerFinished(r);
         },
         "[status: exit 0, 0.50s]"},
        {"web_fetch_url",
         [](AgentLoop& l) {
             WebFetchResult r;
             r.chips = {"200"};
             r.output = "page text";
             return l.OnWebFetchFinished(r);
         },
         "page text"},
    };
    for (const auto& c : cases) {
        // The fixture's history and request list live through the whole table, so they are emptied
        // to let the counts of one hold for each case. The step count starts afresh with the turn
        // that Start begins.
        history.m_messages.clear();
        bodies.clear();
        Start({{c.tool, "x"}});
        ASSERT_TRUE(c.finish(loop)) << c.tool;
        EXPECT_FALSE(loop.IsBackgroundRunning());
        const auto results = ToolResults(history);
        ASSERT_EQ(results.size(), 1u) << c.tool;
        EXPECT_TRUE(Contains(results[0].content, c.expected)) << results[0].content;
        EXPECT_EQ(loop.ToolSteps(), 1) << c.tool;
        EXPECT_EQ(bodies.size(), 1u) << c.tool;
    }
}

// This tool waits for the user before it runs, so Start, which expects a background call straight
// after dispatch, does not fit. Approval is what puts the call in flight, and from there the
// result travels like the others.
TEST_F(BackgroundLoopTest, PyResultAfterApproval) {
    loop.BeginTurn();
    ASSERT_TRUE(loop.DispatchToolCall(Reply({{"py", "print(1)"}})[0]));
    ASSERT_TRUE(loop.IsApprovalPending());
    ASSERT_TRUE(loop.ApprovePending(false));
    ASSERT_TRUE(loop.IsBackgroundRunning());
    PySessionResult session;
    session.ok = true;
    session.output = "1\n";
    session.execNumber = 1;
    session.durationSeconds = 0.02;
    ASSERT_TRUE(loop.OnPySessionFinished(session));
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(Contains(results[0].content, "/py")) << results[0].content;
    EXPECT_TRUE(Contains(results[0].content, "[status: ok, #1, 0.02s]")) << results[0].content;
}

// A tool that could not start still answers its call, since the model has to learn of the failure,
// but the answer has no step banner and the step count stays 0. An empty error text is replaced by
// a general sentence, as the first case shows.
TEST_F(BackgroundLoopTest, StartFailuresCostNoStep) {
    const struct {
        const char* tool;
        std::function<bool(AgentLoop&)> fail;
        std::string error;
    } cases[] = {
        {"powershell", [](AgentLoop& l) { return l.OnPowerShellError(""); },
         "Tool failed to start before producing a result."},
        {"xlsx_create_workbook",
         [](AgentLoop& l) { return l.OnPythonRunnerError("Failed to start Python worker thread."); },
         "Failed to start Python worker thread."},
        {"web_fetch_url", [](AgentLoop& l) { return l.OnWebFetchError("no socket"); }, "no socket"},
    };
    for (const auto& c : cases) {
        history.m_messages.clear();
        bodies.clear();
        Start({{c.tool, "Get-Date"}});
        ASSERT_TRUE(c.fail(loop)) << c.tool;
        const auto results = ToolResults(history);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(Contains(results[0].content, c.error)) << results[0].content;
        EXPECT_TRUE(Contains(results[0].content, "[status: error, launch failed]"));
        EXPECT_FALSE(Contains(results[0].content, "[agent tool step"));
        EXPECT_EQ(loop.ToolSteps(), 0);
        // A launch failure is not an end: the error goes to the model in the next request.
        EXPECT_EQ(bodies.size(), 1u) << "the turn goes on";
    }
}

// Stop cannot close the turn while a fetch is in flight, because that call still needs its own
// answer. The turn ends when the cancelled fetch reports: c1 gets the fetch's error, and the
// queued c2 and c3 get a note that they did not run.
TEST_F(BackgroundLoopTest, StopDuringAFetchAnswersTheQueue) {
    Start({{"web_fetch_url", "https://example.org"}, {"probe", "a"}, {"probe", "b"}});
    loop.RequestStop();
    EXPECT_TRUE(loop.IsTurnInProgress()) << "until the fetch reports";
    WebFetchResult fetch;
    fetch.cancelled = true;
    fetch.error = "Web fetch cancelled by user.";
    fetch.chips = {"cancelled"};
    ASSERT_TRUE(loop.OnWebFetchFinished(fetch));
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].callId, "c1");
    EXPECT_TRUE(Contains(results[0].content, "Web fetch cancelled by user."));
    for (int i : {1, 2}) {
        EXPECT_EQ(results[i].callId, "c" + std::to_string(i + 1));
        EXPECT_TRUE(
            Contains(results[i].content,
                     "Not executed: the agent loop was stopped by the user before this call ran. Re-issue "
                     "this tool call in your next turn if it is still needed."));
    }
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped by user.");
    EXPECT_EQ(loop.ToolSteps(), 0);
    // After a stop there is no model request to carry the results; they stay in the conversation.
    EXPECT_TRUE(bodies.empty());
}

// This helper can end the turn without another model reply. Failure gives ToolFailedStop and
// success gives a ready-made final answer. A time-out, or another call waiting in the queue, keeps
// the turn going instead.
TEST_F(BackgroundLoopTest, TheWorkbookHelperEndsItsTurn) {
    const struct {
        const char* what;
        int exitCode;
        bool timedOut;
        std::string file;
        bool queued;
        AgentEndReason reason; // when the turn ends here
        std::string text;      // the end message, or the final answer
    } cases[] = {
        {"failed", 1, false, "", false, AgentEndReason::ToolFailedStop,
         "I couldn't create the Excel workbook. Check the tool details above for the exact error."},
        {"made", 0, false, "sales.xlsx", false, AgentEndReason::Normal,
         "I have created the sales.xlsx Excel workbook."},
        {"made, no name", 0, false, " ", false, AgentEndReason::Normal, ""},
        {"timed out", -1, true, "", false, AgentEndReason::Normal, ""},
        {"made, more queued", 0, false, "sales.xlsx", true, AgentEndReason::Normal, ""},
    };
    for (const auto& c : cases) {
        history.m_messages.clear();
        bodies.clear();
        // Ends and completions of earlier cases must go, since the checks below count TurnComplete
        // events and read the loop's end.
        sink.events.clear();
        std::vector<std::pair<std::string, std::string>> calls = {{"xlsx_create_workbook", "{}"}};
        if (c.queued)
            calls.push_back({"probe", "after"});
        Start(calls);
        PythonRunResult run;
        run.exitCode = c.exitCode;
        run.timedOut = c.timedOut;
        if (c.exitCode != 0)
            run.stderrText = "Traceback";
        if (!c.file.empty()) {
            PresentedFile file;
            // A single space in the table stands for an artifact with an empty name, while an
            // empty string means no artifact at all. The nameless one must still give a final
            // answer, just without a file name.
            file.name = c.file == " " ? "" : c.file;
            file.path = "/ws/book.xlsx";
            run.artifacts.push_back(file);
        }
        ASSERT_TRUE(loop.OnPythonRunnerFinished(run)) << c.what;
        // The timed-out case also has a non-zero exit code, -1, so the time-out has to outweigh
        // the failure: it goes back to the model and does not stop the turn.
        const bool endsHere = !c.timedOut && !c.queued;
        if (!endsHere) {
            EXPECT_FALSE(bodies.empty()) << c.what << ": the result goes to the model";
            continue;
        }
        EXPECT_TRUE(bodies.empty()) << c.what;
        // A turn that ends on the helper's own result does not count that call as a step.
        EXPECT_EQ(loop.ToolSteps(), 0) << c.what;
        ASSERT_NE(sink.LoopEnd(), nullptr);
        EXPECT_EQ(sink.LoopEnd()->reason, c.reason) << c.what;
        if (c.exitCode != 0) {
            EXPECT_EQ(sink.LoopEnd()->message, c.text);
            const auto cards = sink.OfKind(AgentEventKind::Error);
            ASSERT_FALSE(cards.empty());
            EXPECT_TRUE(cards.back().startExpanded) << "the failure opens expanded";
        } else {
            const auto done = sink.OfKind(AgentEventKind::TurnComplete);
            ASSERT_EQ(done.size(), 1u) << c.what;
            EXPECT_EQ(done[0].message,
                      c.text.empty() ? std::string("I have created the Excel workbook.") : c.text);
        }
    }
}

} // namespace
