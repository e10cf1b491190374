// Generic-worker calls inside a turn: the running card, the worker's result coming back
// into the turn, the next request reaching the stand-in OpenAI-compatible server, Stop
// while the worker runs, and results that are not the running call's.
#include "agent/loop_fixture.h"

#include "app/chat_target.h"
#include "app/post_event.h"
#include "support/chat_event_recorder.h"
#include "support/event_pump.h"
#include "support/openai_standin.h"
#include "tools/files/grep_tool.h"
#include "transport/chat_request.h"

#include <wx/event.h>

#include <chrono>

namespace {

using namespace cw_agent_test;
using namespace std::chrono_literals;

// The window's side of the worker: hands each result to the loop.
class WorkerOwner : public wxEvtHandler {
public:
    // The handler is bound on this object itself, so events must be sent to this owner to reach
    // OnResult.
    explicit WorkerOwner(AgentLoop& loop) : m_loop(loop) {
        Bind(EVT_TOOL_WORKER_RESULT, &WorkerOwner::OnResult, this);
    }
    // One entry for each result event that carried data, in order of arrival. Tests pump until it
    // is non-empty, then read entry 0 as the loop's verdict.
    std::vector<bool> accepted;

private:
    void OnResult(wxCommandEvent& event) {
        auto* data = static_cast<ToolWorkerResultClientData*>(event.GetClientObject());
        // The pointer is taken out of the event before the object is deleted below, so the event
        // never holds a freed object.
        event.SetClientObject(nullptr);
        if (!data)
            return;
        // The verdict is stored after the loop has dealt with the result, so a test that sees an
        // entry can check history and turn state at once. The data must stay alive until this call
        // returns.
        accepted.push_back(m_loop.OnWorkerToolFinished(data->Result()));
        delete data;
    }
    AgentLoop& m_loop;
};

// Runs the loop with the real event path from worker to owner. ReadGate holds a read inside the
// worker, so a test can look at the loop while the call is still running.
class WorkerLoopTest : public LoopTest {
protected:
    AliveToken alive = MakeAliveToken();
    WorkerOwner owner{loop};
    // Taken before the test starts work. TearDown waits for the count to fall back to this number,
    // not to zero, so work already registered earlier does not make the wait fail.
    int baseline = InFlightWorkRegistry::Instance().Count();

    void SetUp() override {
        LoopTest::SetUp();
        worker.owner = &owner;
        worker.aliveToken = alive;
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT can leave the gate closed. Without this the worker
        // would stay blocked and the wait below would run out its 10 seconds.
        ReadGate().Open();
        EXPECT_TRUE(
            cw_test::PumpUntil([&] { return InFlightWorkRegistry::Instance().Count() <= baseline; }, 10000));
        // Handles events still queued after the count has dropped, while owner and loop exist to
        // receive them.
        cw_test::PumpEvents();
        // Comes after the wait and the pump, so work that finishes there still finds a live token.
        ClearAliveToken(alive);
        LoopTest::TearDown();
    }
};

// Follows one call the whole way: dispatch, running card, worker event, stored result, and a real
// HTTP request whose body is read back from the server.
TEST_F(WorkerLoopTest, ResultContinuesTheTurnIntoTheNextRequest) {
    cw_test::OpenAiStandIn server;
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("Done."),
                    cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    server.SetReply(reply);
    cw_test::ChatEventRecorder chatOwner;
    ChatRequestLauncher launcher{&chatOwner, alive};
    chatOwner.TakeStreamTextFrom(&launcher);
    ChatTarget target = MakeLocalChatTarget(server.BaseUrl(), "models/tiny.gguf");
    target.base_url = server.BaseUrl();
    AgentLoop::Callbacks cb;
    // Still records the body as the other tests expect, then sends it over HTTP. It captures
    // locals by reference, so the loop must not send through it after this test body returns.
    cb.sendRequest = [&](const std::string&, const std::string& body, unsigned long id) {
        bodies.push_back(body);
        return launcher.Start(target, body, static_cast<int>(id));
    };
    cb.buildToolContext = [] {
        ToolContext context;
        context.cwd = cw_test::CurrentHome() + "/ws";
        return context;
    };
    cb.nextRequestId = [this] { return ++nextId; };
    cb.toolProtocol = [] { return static_cast<int>(kToolProtocolNative); };
    cb.currentModelId = [] { return std::string("tiny"); };
    loop.SetCallbacks(std::move(cb));

    history.AddUserMessage("What is in notes.txt?", "", {});
    loop.BeginTurn();
    // Closed before the dispatch. If it were closed afterwards, the worker could pass the gate
    // before the running state is checked.
    ReadGate().Close();
    const auto calls = Reply({{"read", "notes.txt"}});
    ASSERT_TRUE(loop.DispatchToolCall(calls[0]));
    ASSERT_TRUE(ReadGate().WaitEntered());
    EXPECT_TRUE(loop.IsBackgroundRunning());
    const auto running = sink.OfKind(AgentEventKind::AgentStatus);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(running[0].block.running);
    EXPECT_EQ(running[0].block.chips, std::vector<std::string>{"running"});
    EXPECT_EQ(running[0].block.title, "Read"); // the registry's title
    EXPECT_EQ(running[0].block.commandEcho, "");

    // A result of another tool is not the running call's.
    ToolWorkerResult other;
    other.toolName = "ls";
    other.outcome.status = DispatchStatus::Completed;
    // The refusal must also leave the loop unchanged: c1 stays the running call, so its own result
    // can still be accepted later.
    EXPECT_FALSE(loop.OnWorkerToolFinished(other));
    EXPECT_TRUE(loop.IsBackgroundRunning());
    EXPECT_EQ(loop.RunningCall().id, "c1");

    ReadGate().Open();
    // The result travels as an event, so opening the gate is not enough; the handler runs while
    // events are pumped.
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !owner.accepted.empty(); }, 10000));
    EXPECT_TRUE(owner.accepted[0]);
    EXPECT_FALSE(loop.IsBackgroundRunning());
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    // This is the first request the server gets, as the call itself was fed in by Reply. It must
    // carry the answer tied to c1, the file's text and the step note, 1 of 40 after one finished
    // call.
    const std::string body = server.Requests()[0].body;
    EXPECT_NE(body.find(R"("tool_call_id":"c1")"), std::string::npos) << body;
    EXPECT_NE(body.find("contents of notes.txt"), std::string::npos);
    EXPECT_NE(body.find("[agent tool step 1 of 40]"), std::string::npos);
    EXPECT_EQ(loop.ToolSteps(), 1);
    // The stream is followed to its end before launcher, chatOwner and server go out of scope.
    ASSERT_TRUE(chatOwner.WaitForFinal(10s));
    launcher.Finish();

    // After the turn, the worker's results no longer belong to it.
    loop.EndTurn(AgentEndReason::Normal, "");
    ToolWorkerResult late;
    // The name matches the earlier call, so the refusal comes from there being no running call and
    // not from the name check.
    late.toolName = "read";
    EXPECT_FALSE(loop.OnWorkerToolFinished(late));
}

// A first stop is cooperative: it raises the cancel flag and waits for the running call. What that
// call returns is kept, and the queued c2 gets a "Not executed" answer, so both ids are answered.
TEST_F(WorkerLoopTest, StopWhileTheWorkerRuns) {
    loop.BeginTurn();
    ReadGate().Close();
    RunBatch(Reply({{"read", "big.log"}, {"probe", "next"}}));
    ASSERT_TRUE(ReadGate().WaitEntered());
    loop.RequestStop();
    EXPECT_TRUE(worker.cancel->load());
    EXPECT_TRUE(loop.IsTurnInProgress()); // until the worker reports
    ReadGate().Open();
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !owner.accepted.empty(); }, 10000));
    // Stopping does not disown the running call, so its result is still accepted, and accepting it
    // ends the turn.
    EXPECT_TRUE(owner.accepted[0]);
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);
    EXPECT_EQ(sink.LoopEnd()->message, "Agent stopped by user.");
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].callId, "c1");
    EXPECT_NE(results[0].content.find("contents of big.log"), std::string::npos);
    // No request follows a stop, and the result carries no step note, unlike one that continues
    // the turn.
    EXPECT_EQ(results[0].content.find("[agent tool step"), std::string::npos);
    EXPECT_EQ(results[1].callId, "c2");
    EXPECT_NE(
        results[1].content.find("Not executed: the agent loop was stopped by the user before this call ran. "
                                "Re-issue this tool call in your next turn if it is still needed."),
        std::string::npos);
    EXPECT_TRUE(bodies.empty());
}

TEST_F(WorkerLoopTest, BusyWorkerGivesALaunchFailure) {
    loop.BeginTurn();
    // Set by hand to make the launch fail. Dispatch still returns true, because the call has been
    // dealt with: it is answered with an error at once.
    worker.busy->store(true);
    const auto calls = Reply({{"read", "a.txt"}});
    EXPECT_TRUE(loop.DispatchToolCall(calls[0]));
    // No worker was started that could clear the flag, so the test puts it back.
    worker.busy->store(false);
    EXPECT_FALSE(loop.IsBackgroundRunning());
    // A call that never started does not use up a step.
    EXPECT_EQ(loop.ToolSteps(), 0);
    const auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].callId, "c1");
    EXPECT_NE(results[0].content.find("The background tool worker is already busy or could not start."),
              std::string::npos);
    EXPECT_NE(results[0].content.find("[status: error, launch failed]"), std::string::npos);
    EXPECT_EQ(bodies.size(), 1u); // the turn goes on
}

} // namespace

namespace {

// Uses the plain LoopTest and builds the GrepResult by hand, so no search needs to finish for the
// result path to be checked.
TEST_F(LoopTest, GrepResultComesBackIntoTheTurn) {
    history.AddUserMessage("Where is needle?", "", {});
    loop.BeginTurn();
    auto calls = Reply({{"grep", "needle"}});
    ASSERT_TRUE(loop.DispatchToolCall(calls[0]));
    ASSERT_TRUE(loop.IsBackgroundRunning());
    // Taken after the dispatch, so the growth by one below can come from the result alone.
    const size_t before = bodies.size();

    GrepResult result;
    result.commandEcho = "/grep needle";
    result.chips = {"1 match", "1 file searched", "0.01s"};
    result.output = "a.txt:3: the needle\n";
    ASSERT_TRUE(loop.OnGrepFinished(result));
    EXPECT_FALSE(loop.IsBackgroundRunning());
    EXPECT_FALSE(loop.OnGrepFinished(result)) << "no grep runs any more";
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_NE(bodies.back().find("a.txt:3: the needle"), std::string::npos);
    EXPECT_NE(bodies.back().find(R"("tool_call_id":"c1")"), std::string::npos);

    // Stopped: the result is recorded and the turn ends.
    calls = Reply({{"grep", "needle"}});
    ASSERT_TRUE(loop.DispatchToolCall(calls[0]));
    // The same result is reused with its output still in it. The cancelled flag is enough to end
    // the turn, though RequestStop was never called.
    result.cancelled = true;
    ASSERT_TRUE(loop.OnGrepFinished(result));
    EXPECT_FALSE(loop.IsTurnInProgress());
}

} // namespace

namespace {

// The second stop gives up on the worker: c1 is answered as cancelled, c2 as not executed, and the
// turn ends while the read is still blocked.
TEST_F(WorkerLoopTest, ASecondStopEndsACallThatDoesNotReport) {
    loop.BeginTurn();
    ReadGate().Close(); // the worker ignores its cancel flag until the gate opens
    RunBatch(Reply({{"read", "hung.log"}, {"probe", "next"}}));
    ASSERT_TRUE(ReadGate().WaitEntered());
    loop.RequestStop();
    EXPECT_TRUE(loop.IsTurnInProgress());
    loop.RequestStop();
    EXPECT_FALSE(loop.IsTurnInProgress());
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::Cancelled);
    auto results = ToolResults(history);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].callId, "c1");
    EXPECT_NE(results[0].content.find("[status: cancelled]"), std::string::npos) << results[0].content;
    EXPECT_EQ(results[1].callId, "c2");
    EXPECT_NE(results[1].content.find("Not executed: the agent loop was stopped by the user"),
              std::string::npos);

    // The worker now finishes a call that has already been answered. Accepting its result would
    // give c1 a second answer, so the count must stay at two and the file's text must appear in no
    // message.
    ReadGate().Open();
    ASSERT_TRUE(cw_test::PumpUntil([&] { return !owner.accepted.empty(); }, 10000));
    EXPECT_FALSE(owner.accepted[0]) << "the late result is refused";
    EXPECT_EQ(ToolResults(history).size(), 2u);
    for (const ChatMessage& m : history.m_messages)
        EXPECT_EQ(cw_json::MemberText(m, "content").find("contents of hung.log"), std::string::npos);
    EXPECT_TRUE(bodies.empty());
}

} // namespace
