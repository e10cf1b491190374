// Agent turns end to end through the real window: the stand-in OpenAI-compatible server
// scripted as a model that calls tools (natively or with <tool_call> text), the cards, the
// results sent back under their call ids, the final answer, Stop and a failing server.
#include "ui/mainwindow/my_frame.h"

#include "agent/agent_loop.h"
#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/button.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <map>
#include <string>
#include <vector>

namespace {

using cw_test::Answer;
using cw_test::Contains;
using cw_test::Messages;
using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::StandInReply;
using cw_test::Stream;
using cw_test::TranscriptText;

// Every stored call id with the number of results that answer it.
std::map<std::string, int> AnswersPerCallId(const ChatHistory& history) {
    std::map<std::string, int> answers;
    for (const ChatMessage& m : history.m_messages) {
        if (const Poco::JSON::Array::Ptr calls = m->getArray("tool_calls"))
            for (size_t i = 0; i < calls->size(); ++i)
                answers[cw_json::MemberText(calls->getObject(static_cast<unsigned>(i)), "id")] += 0;
        const std::string id = cw_json::MemberText(m, "tool_call_id");
        if (!id.empty())
            ++answers[id];
    }
    return answers;
}

class AgentTurnTest : public cw_test::ScriptedAgentTest {
protected:
    MyFrame* Send(const std::string& text) { return SendFromNewFrame(text); }
    void ExpectComposerUsable(MyFrame* frame) {
        EXPECT_FALSE(frame->IsBusy());
        EXPECT_TRUE(frame->GetInput()->IsEnabled());
        EXPECT_TRUE(frame->GetSendButton()->IsShown());
        EXPECT_FALSE(frame->GetStopButton()->IsShown());
    }
};

TEST_F(AgentTurnTest, NativeCallsRunAndTheirResultsGoBackUnderTheirIds) {
    script = {Stream({cw_test::ChatToolCallChunk(0, "call_pwd", "pwd", "{}"),
                      cw_test::ChatToolCallChunk(1, "call_read", "read", R"({"path":"notes.txt"})")},
                     "tool_calls"),
              Answer("The folder is your workspace.")};
    UseRemote(server);
    MyFrame* frame = Send("where am I?");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 15000));

    const std::string shown = TranscriptText(frame);
    EXPECT_TRUE(Contains(shown, "/pwd")) << shown;
    EXPECT_TRUE(Contains(shown, "/read notes.txt")) << shown;
    EXPECT_TRUE(Contains(shown, "The folder is your workspace.")) << shown;

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(Contains(requests[0].body, "\"tools\":[")) << "a native request carries the tool list";
    const std::string pwd = ResultFor(requests[1].body, "call_pwd");
    const std::string read = ResultFor(requests[1].body, "call_read");
    EXPECT_TRUE(Contains(pwd, "[tool: pwd]")) << requests[1].body;
    EXPECT_TRUE(Contains(read, "[tool: read]")) << requests[1].body;

    ChatHistory* history = frame->GetChatHistory();
    ASSERT_FALSE(history->m_toolCwd.empty());
    EXPECT_TRUE(Contains(pwd, history->m_toolCwd)) << pwd;
    EXPECT_EQ(history->LastAssistantText(), "The folder is your workspace.");
    for (const auto& [id, answers] : AnswersPerCallId(*history))
        EXPECT_EQ(answers, 1) << id;
    ExpectComposerUsable(frame);
}

TEST_F(AgentTurnTest, ProjectAndSkillsReachTheAgentPrompt) {
    script = {Answer("ok")};
    UseRemote(server);
    ProjectInfo project;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Tax Plan", project, error)) << error;
    ProjectWorkflowInfo skill;
    ASSERT_TRUE(ProjectManager::CreateWorkflowScaffold(ProjectManager::GetSkillsFolder(), true, "Csv Report", false,
                                                       skill, nullptr, error))
        << error;
    MyFrame* frame = NewFrame();
    ChatHistory* history = frame->GetChatHistory();
    history->m_projectId = project.id;
    history->m_projectName = project.name;
    history->m_projectRoot = project.root_path;
    frame->GetInput()->SetValue("hi");
    frame->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 15000));
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Poco::JSON::Array::Ptr messages = Messages(requests[0].body);
    const std::string system = cw_json::MemberText(messages->getObject(0), "content");
    EXPECT_TRUE(Contains(system, "    - csv-report contract (")) << system;
    EXPECT_TRUE(Contains(system, "Active project:\n  Name: Tax Plan\n  Root: " + project.root_path + "\n")) << system;
    EXPECT_TRUE(Contains(system, "--- PROJECT.md START ---\n# Tax Plan\n")) << system;
}

TEST_F(AgentTurnTest, TextProtocolCallsRunOneAtATime) {
    script = {Answer("Let me look.\n<tool_call><name>pwd</name><args></args></tool_call>"),
              Answer("<tool_call><name>read</name><args>notes.txt</args></tool_call>"),
              Answer("Both checked.")};
    UseRemote(server);
    // The same connection, told that its model writes tool calls as text.
    EndpointStore::Endpoint endpoint = *app.GetEndpointStore()->Find("test");
    endpoint.protocol = kToolProtocolXml;
    app.GetEndpointStore()->Upsert(endpoint);
    ChatTarget target;
    std::string error;
    ASSERT_TRUE(app.GetEndpointStore()->ResolveEndpointForChat("test", "gpt-test", app.GetSecretsStore(),
                                                               &target, &error));
    ASSERT_EQ(target.protocol, kToolProtocolXml);
    service->ActivateRemoteTarget("remote:test/gpt-test", target);
    MyFrame* frame = Send("check please");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 15000));

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u) << TranscriptText(frame);
    EXPECT_FALSE(Contains(requests[0].body, "\"tools\":["));
    EXPECT_TRUE(Contains(requests[0].body, "Available tool names: read, read_head"));
    EXPECT_TRUE(Contains(requests[1].body, "[tool: pwd]"));
    EXPECT_TRUE(Contains(requests[2].body, "[tool: read]"));
    const std::string shown = TranscriptText(frame);
    EXPECT_TRUE(Contains(shown, "Let me look.")) << shown;
    EXPECT_FALSE(Contains(shown, "<tool_call>")) << shown;
    EXPECT_TRUE(Contains(shown, "Both checked.")) << shown;
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Both checked.");
    ExpectComposerUsable(frame);
}

TEST_F(AgentTurnTest, TruncatedArgumentsGetTheCorrectiveResult) {
    script = {Stream({cw_test::ChatToolCallChunk(0, "call_1", "read", "{\"path\":\"not")}, "tool_calls"),
              Answer("Sorry, retrying later.")};
    UseRemote(server);
    MyFrame* frame = Send("read it");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 15000));
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(Contains(requests[1].body, "Native tool arguments were incomplete or invalid JSON."))
        << requests[1].body;
    EXPECT_FALSE(Contains(requests[1].body, "call_1"))
        << "the unsafe call is neither stored nor answered by id";
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Sorry, retrying later.");
}

TEST_F(AgentTurnTest, StopDuringTheSecondRequest) {
    StandInReply hang;
    hang.neverAnswer = true;
    script = {Stream({cw_test::ChatToolCallChunk(0, "call_pwd", "pwd", "{}")}, "tool_calls"), hang};
    UseRemote(server);
    MyFrame* frame = Send("where?");
    ASSERT_TRUE(PumpWindowsUntil([&] { return server.Requests().size() == 2; }, 15000));
    PumpWindowsFor(50);
    ASSERT_TRUE(frame->IsBusy());
    frame->OnStop();
    EXPECT_TRUE(Idle(frame));
    EXPECT_TRUE(Contains(TranscriptText(frame), "Generation stopped by user"));
    ChatHistory* history = frame->GetChatHistory();
    for (const auto& [id, answers] : AnswersPerCallId(*history))
        EXPECT_EQ(answers, 1) << id;
    ASSERT_FALSE(history->m_messages.empty());
    EXPECT_NE(cw_json::MemberText(history->m_messages.back(), "role"), "assistant")
        << "no empty reply is kept";
    PumpWindowsFor(100);
    ExpectComposerUsable(frame);
}

TEST_F(AgentTurnTest, FailingServerEndsTheTurn) {
    StandInReply failure;
    failure.status = 500;
    failure.contentType = "application/json";
    failure.chunks = {R"({"error":{"message":"backend exploded"}})"};
    failure.chunked = false;
    script = {Stream({cw_test::ChatToolCallChunk(0, "call_pwd", "pwd", "{}")}, "tool_calls"), failure};
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->SetRetryDelayScaleForTesting(0.01); // a 500 is retried twice before the turn ends
    frame->GetInput()->SetValue("where?");
    frame->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 4; }, 15000));
    EXPECT_TRUE(Contains(TranscriptText(frame), "backend exploded")) << TranscriptText(frame);
    ExpectComposerUsable(frame);
    // The next message starts a new turn.
    script = {Answer("Back again.")};
    served = 0;
    frame->GetInput()->SetValue("again");
    frame->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 5; }, 15000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Back again.");
}

} // namespace
