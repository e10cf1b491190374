// Failed model requests of an agent turn through the real window against the stand-in
// OpenAI-compatible server: transient failures are sent again after a countdown (delays
// shortened through the window's seam), other failures end the turn with the Agent Status
// card, and Stop or the end of the turn leaves a pending retry without effect.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cw_test::Answer;
using cw_test::Contains;
using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;
using cw_test::StandInReply;
using cw_test::TranscriptText;

StandInReply Failure(int status, const std::string& message) {
    StandInReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.chunks = {R"({"error":{"message":")" + message + R"("}})"};
    reply.chunked = false;
    return reply;
}

class AgentRetryTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        UseRemote(server);
    }
    // 3 s and 10 s become 30 ms and 100 ms times factor.
    MyFrame* Send(const std::string& text, double scale = 0.01) {
        MyFrame* frame = NewFrame();
        frame->GetSend()->SetRetryDelayScaleForTesting(scale);
        SendFrom(frame, text);
        return frame;
    }
};

TEST_F(AgentRetryTest, TwoBadGatewaysThenTheReply) {
    script = {Failure(502, "upstream down"), Failure(502, "upstream down"), Answer("Fine now.")};
    MyFrame* frame = Send("hello");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 3; }, 15000));
    const std::string shown = TranscriptText(frame);
    EXPECT_TRUE(Contains(shown, "Retrying in 3 s (attempt 1 of 2). Press Stop to cancel.")) << shown;
    EXPECT_TRUE(Contains(shown, "Retrying in 10 s (attempt 2 of 2). Press Stop to cancel.")) << shown;
    EXPECT_TRUE(Contains(shown, "Model request failed (API Error (502)")) << shown;
    EXPECT_FALSE(Contains(shown, "The model request failed")) << shown;
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Fine now.");
    const auto requests = server.Requests();
    EXPECT_EQ(requests[1].body, requests[2].body) << "the same request goes again";
    int assistants = 0;
    for (const ChatMessage& m : frame->GetChatHistory()->m_messages)
        assistants += cw_json::MemberText(m, "role") == "assistant" ? 1 : 0;
    EXPECT_EQ(assistants, 1) << "no empty reply of a failed attempt is kept";
}

TEST_F(AgentRetryTest, FailuresThatEndTheTurn) {
    const struct {
        const char* what;
        StandInReply failure;
        size_t requests;
        std::string card; // a part of the Agent Status card
    } cases[] = {
        {"bad request", Failure(400, "bad request"), 1, "The model request failed: API Error (400)"},
        {"three unavailable", Failure(503, "busy"), 3,
         "Automatic retries used: 2. No tool from the failed reply ran. Send `continue` to resume from the "
         "last completed step."},
    };
    for (const auto& c : cases) {
        script = {c.failure};
        served = 0;
        const size_t expected = server.Requests().size() + c.requests;
        MyFrame* frame = Send(c.what);
        ASSERT_TRUE(
            PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == expected; }, 15000))
            << c.what;
        PumpWindowsFor(100);
        EXPECT_EQ(server.Requests().size(), expected) << c.what;
        const std::string shown = TranscriptText(frame);
        EXPECT_TRUE(Contains(shown, "Agent Status")) << shown;
        EXPECT_TRUE(Contains(shown, c.card)) << shown;
        EXPECT_TRUE(frame->GetInput()->IsEnabled());
    }
}

TEST_F(AgentRetryTest, StopOrAnEndedTurnCancelsTheRetry) {
    script = {Failure(503, "busy")};
    MyFrame* frame = Send("hello", 0.1); // a 300 ms countdown
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetAgentLoop()->IsRetryPending(); }, 15000));
    frame->GetSend()->OnStop();
    EXPECT_TRUE(Idle(frame));
    PumpWindowsFor(600);
    EXPECT_EQ(server.Requests().size(), 1u) << "no request after Stop";

    // A timer that fires after its turn ended does nothing.
    frame->GetInput()->SetValue("again");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return frame->GetAgentLoop()->IsRetryPending(); }, 15000));
    frame->GetAgentLoop()->EndTurn(AgentEndReason::Cancelled, "");
    PumpWindowsFor(600);
    EXPECT_EQ(server.Requests().size(), 2u) << "the ended turn's timer sent nothing";
    EXPECT_FALSE(frame->GetAgentLoop()->IsTurnInProgress());
}

// A rate limit with the wait the server asks for: the retry waits no less, in an agent turn
// as in a plain chat, and the text says the server asked to wait instead of showing its JSON.
// Other failures of a plain chat end at once.
TEST_F(AgentRetryTest, ARateLimitIsRetriedNoSoonerThanTheServerAsksInBothModes) {
    StandInReply limited = Failure(429, "Rate limit reached for requests");
    limited.headers = {{"Retry-After", "4"}};
    const struct {
        const char* what;
        bool agent;
        StandInReply failure;
        size_t requests;
        std::vector<std::string> shown;
    } cases[] = {
        {"agent turn, 429", true, limited, 2,
         {"The server asked to wait 4 s before the next request.", "Retrying in 4 s (attempt 1 of 2)."}},
        {"plain chat, 429", false, limited, 2,
         {"The server asked to wait 4 s before the next request.", "Retrying in 4 s (attempt 1 of 2)."}},
        {"plain chat, 503", false, Failure(503, "busy"), 1, {"API Error (503)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script = {c.failure, Answer("After the wait.")};
        served = 0;
        const size_t expected = server.Requests().size() + c.requests;
        MyFrame* frame = NewFrame();
        frame->GetSend()->SetRetryDelayScaleForTesting(0.01);
        if (frame->AgentMode() != c.agent)
            frame->GetComposer()->OnAgentToggle();
        frame->GetInput()->SetValue("hello");
        frame->GetSend()->OnSend();
        ASSERT_TRUE(
            PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == expected; }, 15000));
        PumpWindowsFor(100);
        EXPECT_EQ(server.Requests().size(), expected);
        const std::string shown = TranscriptText(frame);
        for (const std::string& part : c.shown)
            EXPECT_TRUE(Contains(shown, part)) << part << " in " << shown;
        if (c.requests == 2) {
            EXPECT_FALSE(Contains(shown, "{\"error\"")) << shown;
            EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "After the wait.");
        }
    }
}

} // namespace
