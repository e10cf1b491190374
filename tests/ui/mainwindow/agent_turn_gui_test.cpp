// Agent turns end to end through the real window: the stand-in OpenAI-compatible server
// scripted as a model that calls tools (natively or with <tool_call> text), the cards, the
// results sent back under their call ids, the final answer, Stop and a failing server.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/screenshot.h"
#include "support/window_fixture.h"
#include "tools/native_tools.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <wx/button.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using cw_test::Answer;
using cw_test::Calls;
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

// How many pixels of a cell lie away from the blends of its background (the top-left pixel)
// and the text colour: text, and the box of a missing glyph, mix only those two; a colour
// emoji brings colours of its own.
int PixelsOffTheTextBlend(const wxImage& shot, const wxRect& cell, const wxColour& text) {
    const wxRect r = cell.Intersect(wxRect(0, 0, shot.GetWidth(), shot.GetHeight()));
    if (r.IsEmpty()) return 0;
    using Rgb = std::array<double, 3>;
    auto at = [&](int x, int y) {
        return Rgb{double(shot.GetRed(x, y)), double(shot.GetGreen(x, y)), double(shot.GetBlue(x, y))};
    };
    auto distance = [](const Rgb& a, const Rgb& b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    const Rgb bg = at(r.x, r.y);
    const Rgb fg{double(text.Red()), double(text.Green()), double(text.Blue())};
    const double length = std::max(distance(fg, bg), 1.0);
    int off = 0;
    for (int y = r.y; y < r.GetBottom(); ++y)
        for (int x = r.x; x < r.GetRight(); ++x) {
            const Rgb p = at(x, y);
            double t = 0;
            for (int c = 0; c < 3; ++c) t += (p[c] - bg[c]) * (fg[c] - bg[c]);
            t = std::clamp(t / (length * length), 0.0, 1.0);
            Rgb onLine{};
            for (int c = 0; c < 3; ++c) onLine[c] = bg[c] + t * (fg[c] - bg[c]);
            if (distance(p, onLine) > 40) ++off;
        }
    return off;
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

// A long conversation's bodies are built on a worker: the turn's later request goes out too,
// and carries what a build in place gives.
TEST_F(AgentTurnTest, ALongChatsLaterRequestGoesOutWithTheBodyBuiltInPlace) {
    script = {Calls("call_pwd", "pwd", "{}"), Answer("The folder is your workspace.")};
    UseRemote(server);
    MyFrame* frame = NewFrame();
    ChatHistory* history = frame->GetChatHistory();
    std::string earlier;
    for (int line = 0; earlier.size() < (3u << 19); ++line)
        earlier += "line " + std::to_string(line) + " of an earlier long answer\n";
    history->AddUserMessage("tell me a lot", "", {});
    history->AddAssistantMessage(earlier, "gpt-test");
    SendFrom(frame, "where am I?");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000));

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(Contains(ResultFor(requests[1].body, "call_pwd"), "[tool: pwd]"));
    EXPECT_EQ(history->LastAssistantText(), "The folder is your workspace.");
    // The conversation as the later request was built from it: its reply still empty.
    history->SetLastAssistantContent(std::string());
    AgentLoop* loop = frame->GetAgentLoop();
    const std::string model = loop->ResolveRequestModel();
    const std::string inPlace = history->CopyForRequestBuild(model)->BuildChatRequestJson(
        model, frame->GetSend()->BuildAgentSystemPrompt(false), loop->RequestContextTokens(), GetNativeToolsJson(),
        {.nativeTools = true, .agentMode = true});
    EXPECT_TRUE(requests[1].body == inPlace) << requests[1].body.size() << " against " << inPlace.size();
    ExpectComposerUsable(frame);
}

// The agent notice and a tool card's icon are emoji: the desktop's colour emoji font draws
// them in the transcript, not a box for a missing glyph.
TEST_F(AgentTurnTest, TheAgentNoticeAndToolCardIconsDrawInColour) {
    script = {Calls("call_ls", "ls", "{}"), Answer("Listed.")};
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetComposer()->OnAgentToggle(); // off, then on: the notice of agent mode
    frame->GetComposer()->OnAgentToggle();
    SendFrom(frame, "what is here?");
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 15000));
    PumpWindowsFor(200);

    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    const wxString text = ctrl->GetValue();
    std::vector<long> emoji;
    for (size_t i = 0; i < text.length(); ++i)
        if (text[i].GetValue() >= 0x1F000) emoji.push_back(long(i));
    ASSERT_GE(emoji.size(), 2u) << "the notice's robot and the ls card's icon: " << text.utf8_string();
    for (long pos : emoji) {
        ctrl->ShowPosition(pos);
        PumpWindowsFor(50);
        wxRect before, after;
        ASSERT_TRUE(ctrl->GetCaretPositionForIndex(pos - 1, before));
        ASSERT_TRUE(ctrl->GetCaretPositionForIndex(pos, after));
        const wxPoint origin = ctrl->ClientToScreen(ctrl->GetPhysicalPoint(before.GetPosition()));
        const wxRect cell(origin, wxSize(std::max(after.x - before.x, 4), before.height));
        const wxImage look = cw_test::Screenshot("tool_card_icon");
        ASSERT_TRUE(look.IsOk());
        EXPECT_GT(PixelsOffTheTextBlend(look, cell, app.theme.text), cell.width * cell.height / 25)
            << "U+" << std::hex << text[size_t(pos)].GetValue() << " at " << std::dec << cell.x << "," << cell.y
            << " " << cell.width << "x" << cell.height;
    }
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
    frame->GetSend()->OnSend();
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
    frame->GetSend()->OnStop();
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
    frame->GetSend()->SetRetryDelayScaleForTesting(0.01); // a 500 is retried twice before the turn ends
    frame->GetInput()->SetValue("where?");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 4; }, 15000));
    EXPECT_TRUE(Contains(TranscriptText(frame), "backend exploded")) << TranscriptText(frame);
    ExpectComposerUsable(frame);
    // The next message starts a new turn.
    script = {Answer("Back again.")};
    served = 0;
    frame->GetInput()->SetValue("again");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 5; }, 15000));
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Back again.");
}

} // namespace
