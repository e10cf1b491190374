// The real window's approval and folder-grant cards over its real agent loop: the buttons,
// typed answers and Stop while a card waits. The test hands the loop each call as a model
// reply would; the loop's next requests go to the stand-in server. The tools are test
// executors that record what ran.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "conversation/chat_history.h"
#include "mainwindow/tool_runners.h"
#include "support/openai_standin.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "tools/files/grep_tool.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/python_runner.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_registry.h"
#include "tools/tool_worker.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/slash_command_controller.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

std::vector<std::string> g_ran; // "tool args", GUI thread only

DispatchOutcome Record(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    g_ran.push_back(call.name + " " + call.args);
    DispatchOutcome outcome = BeginToolOutcome(call, call.name.c_str(), call.name.c_str());
    outcome.status = DispatchStatus::Completed;
    outcome.result.output = "done: " + call.args;
    return outcome;
}

DispatchDeps g_deps; // what the last deps_probe call was given

DispatchOutcome ProbeDeps(const ToolInvocation& call, const ToolContext&, const DispatchDeps& deps) {
    g_deps = deps;
    DispatchOutcome outcome = BeginToolOutcome(call, call.name.c_str(), call.name.c_str());
    outcome.status = DispatchStatus::Completed;
    return outcome;
}

void Register(std::vector<ToolSpec>& specs) {
    ToolSafety reader = MakeReadOnlySafety(false, false);
    reader.genericWorker = false;
    AddToolSpec(specs, "deps_probe", "Reports its runners.", R"({"type":"object","properties":{}})", reader,
                nullptr, ProbeDeps);
    ToolSafety destructive = MakeMutatingSafety("Deletes.");
    destructive.approval = 2;
    destructive.genericWorker = false;
    AddToolSpec(specs, "delete", "Delete a file.",
                R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})",
                destructive, nullptr, Record);
    AddToolSpec(specs, "python_install_package", "Install a package.",
                R"({"type":"object","properties":{"package":{"type":"string"}},"required":["package"]})",
                destructive, nullptr, Record);
    ToolSafety write = MakeMutatingSafety("Writes.");
    write.genericWorker = false;
    AddToolSpec(
        specs, "write", "Write a file.",
        R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path","content"]})",
        write, nullptr, Record);
}

const bool g_installed = [] {
    cw_tools_testing::SetToolCatalogueForTesting(Register);
    return true;
}();

cw_test::StandInReply TextReply(const std::string& text) {
    cw_test::StandInReply reply;
    reply.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk(text),
                    cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
    return reply;
}

ToolInvocation ToolCall(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.raw = "/" + name + " " + args;
    call.valid = true;
    return call;
}

class ApprovalWindowTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        g_ran.clear();
        server.SetReply(TextReply("Noted."));
        UseRemote(server);
        frame = NewFrame();
        if (!frame->AgentMode())
            frame->GetComposer()->OnAgentToggle();
        loop = frame->GetAgentLoop();
        loop->BeginTurn();
    }
    // The call a model reply carried; true when its card is shown.
    bool Dispatch(const std::string& name, const std::string& args) {
        if (!loop->IsTurnInProgress()) // the model's plain answer ended the last one
            loop->BeginTurn();
        frame->GetChatHistory()->AddAssistantMessage("", "gpt-test");
        loop->DispatchToolCall(ToolCall(name, args));
        return loop->IsApprovalPending() && frame->CurrentTurnPhase() == TurnPhase::AwaitingApproval;
    }
    // The request the answer continued the turn with has been answered.
    bool WaitForRequest(size_t n) {
        return server.WaitForRequests(n, std::chrono::seconds(10)) &&
               PumpWindowsUntil([&] { return frame->CurrentTurnPhase() == TurnPhase::Idle; }, 10000);
    }
    std::string LastBody() const {
        const auto requests = server.Requests();
        return requests.empty() ? std::string() : requests.back().body;
    }
    void Click(ApprovalChoice choice) { frame->GetChatDisplay()->onApprovalChoice(choice); }
    void Send(const std::string& text) {
        frame->GetInput()->SetValue(wxString::FromUTF8(text));
        frame->GetSend()->OnSend();
    }

    cw_test::OpenAiStandIn server;
    MyFrame* frame = nullptr;
    AgentLoop* loop = nullptr;
};

} // namespace

TEST_F(ApprovalWindowTest, ButtonsRunTrustOrDenyTheCall) {
    ASSERT_TRUE(Dispatch("delete", "a.txt"));
    EXPECT_NE(TranscriptText(frame).find("Approval Required"), std::string::npos);
    EXPECT_TRUE(frame->GetInput()->IsEnabled()) << "an answer can be typed";
    EXPECT_TRUE(g_ran.empty());

    Click(ApprovalChoice::AllowOnce);
    EXPECT_EQ(g_ran, std::vector<std::string>{"delete a.txt"});
    ASSERT_TRUE(WaitForRequest(1)) << "the turn went on";
    ASSERT_TRUE(Dispatch("delete", "b.txt")) << "allow once trusts nothing";
    Click(ApprovalChoice::AllowAlways);
    EXPECT_EQ(g_ran.size(), 2u);
    ASSERT_TRUE(WaitForRequest(2));
    EXPECT_FALSE(Dispatch("delete", "c.txt")) << "the chat is trusted";
    EXPECT_EQ(g_ran.back(), "delete c.txt");
    ASSERT_TRUE(WaitForRequest(3));
    ASSERT_TRUE(Dispatch("python_install_package", "requests")) << "every install shows its card";
    Click(ApprovalChoice::Deny);
    EXPECT_EQ(g_ran.size(), 3u);
    ASSERT_TRUE(WaitForRequest(4));
    EXPECT_NE(LastBody().find("Denied by user. Tool was not executed."), std::string::npos)
        << "the turn went on";
}

// An answered card goes whole, header and details with its buttons: the transcript then
// shows what happened, the call's result card.
TEST_F(ApprovalWindowTest, AnAnsweredCardLeavesOnlyTheResult) {
    const std::string before = TranscriptText(frame);
    ASSERT_TRUE(Dispatch("delete", "a.txt"));
    ASSERT_NE(TranscriptText(frame).find("Approval Required"), std::string::npos);
    Click(ApprovalChoice::AllowOnce);
    ASSERT_TRUE(WaitForRequest(1));
    ASSERT_TRUE(Dispatch("delete", "b.txt"));
    Send("deny");
    ASSERT_TRUE(WaitForRequest(2));

    const std::string shown = TranscriptText(frame);
    EXPECT_EQ(shown.find("Approval Required"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("pending"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[ Allow Once ]"), std::string::npos) << shown;
    EXPECT_TRUE(frame->GetChatDisplay()->m_approvalButtons.empty());
    const std::string trash = "\xF0\x9F\x97\x91 Delete";
    const size_t ran = shown.find(trash + "\n[show details]\n", before.size());
    EXPECT_NE(ran, std::string::npos) << shown;
    EXPECT_NE(shown.find(trash + "  \xC2\xB7  denied\n> /delete b.txt\n", ran), std::string::npos) << shown;
    cw_test::Screenshot("approval_answered");
}

// A tool typed as a command runs with the window's own runners, as the agent loop's calls do.
TEST_F(ApprovalWindowTest, TypedToolCommandsGetTheWindowsRunners) {
    g_deps = DispatchDeps();
    frame->GetSlashCommands()->HandleTypedToolCommand("deps_probe", "");
    ASSERT_NE(g_deps.grep, nullptr);
    ASSERT_NE(g_deps.powershell, nullptr);
    ASSERT_NE(g_deps.python, nullptr);
    EXPECT_EQ(g_deps.python, frame->GetToolRunners()->GetPythonRunner());
    EXPECT_EQ(g_deps.pySessions, frame->GetToolRunners()->GetPySessions());
    EXPECT_EQ(g_deps.webFetch, frame->GetToolRunners()->GetWebFetchRunner());

    // Closing the window stops whatever any of them runs; the tool worker's call too.
    ToolWorkerRunner* worker = frame->GetToolRunners()->GetToolWorker();
    ASSERT_TRUE(frame->Close(true));
    for (const auto* flag : {&g_deps.grep->cancel, &g_deps.powershell->cancel, &g_deps.python->cancel,
                             &worker->cancel})
        EXPECT_TRUE((*flag)->load());
    frames.clear(); // Close destroys it
    cw_test::PumpWindowsFor(10);
}

TEST_F(ApprovalWindowTest, TypedAnswersAndStop) {
    ASSERT_TRUE(Dispatch("delete", "d.txt"));
    Send("hello there");
    EXPECT_TRUE(loop->IsApprovalPending());
    EXPECT_EQ(frame->GetInput()->GetValue().utf8_string(), "hello there") << "the draft is kept";
    EXPECT_NE(TranscriptText(frame).find("Approval is still pending."), std::string::npos);
    // The hint says what each answer does: "approve" trusts the rest of the chat.
    EXPECT_NE(TranscriptText(frame).find("allow once (only this action), approve (this action and the rest "
                                         "of this chat, until Coralwing restarts) or deny (cancel it)"),
              std::string::npos)
        << TranscriptText(frame);
    EXPECT_TRUE(g_ran.empty());

    Send("approve once");
    EXPECT_EQ(g_ran, std::vector<std::string>{"delete d.txt"});
    EXPECT_TRUE(frame->GetInput()->GetValue().empty());
    ASSERT_TRUE(WaitForRequest(1));
    ASSERT_TRUE(Dispatch("delete", "e.txt"));
    Send("Deny");
    EXPECT_EQ(g_ran.size(), 1u);
    ASSERT_TRUE(WaitForRequest(2));
    EXPECT_NE(LastBody().find("Denied by user. Tool was not executed."), std::string::npos);
    ASSERT_TRUE(Dispatch("delete", "f.txt"));
    Send("  approve ");
    EXPECT_EQ(g_ran.size(), 2u);
    EXPECT_TRUE(frame->GetChatHistory()->IsToolTrustedForChat("delete"));
    ASSERT_TRUE(WaitForRequest(3));

    // Stop while a card waits answers the call and ends the turn.
    frame->GetChatHistory()->m_trustAllTools = false;
    ASSERT_TRUE(Dispatch("delete", "g.txt"));
    frame->GetSend()->OnStop();
    EXPECT_FALSE(loop->IsTurnInProgress());
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(g_ran.size(), 2u);
    bool cancelled = false;
    for (const ChatMessage& m : frame->GetChatHistory()->m_messages)
        if (m->has("content") &&
            m->getValue<std::string>("content").find(
                "Cancelled by user before approval. Tool was not executed.") != std::string::npos)
            cancelled = true;
    EXPECT_TRUE(cancelled);
    Send("approve");
    EXPECT_EQ(g_ran.size(), 2u) << "an answer after the turn ended runs nothing";
}

TEST_F(ApprovalWindowTest, WritesOutsideTheRootsAskForAFolder) {
    const std::string outside = cw_test::CurrentHome() + "/outside";
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(Dispatch("write", outside + "/a.txt\nx"));
    EXPECT_NE(TranscriptText(frame).find("Folder Access Required"), std::string::npos);
    EXPECT_EQ(loop->PendingGrantFolder(), outside);
    Click(ApprovalChoice::AllowOnce); // Grant Folder for Chat
    EXPECT_EQ(g_ran.size(), 1u) << "the grant dispatched the write again";
    EXPECT_EQ(frame->GetChatHistory()->m_grantedFolders, std::vector<std::string>{outside});
    ASSERT_TRUE(WaitForRequest(1));

    ASSERT_TRUE(Dispatch("write", "/elsewhere.txt\nx"));
    EXPECT_EQ(loop->PendingGrantFolder(), "/elsewhere.txt") << "never the root";
    Click(ApprovalChoice::Deny); // Cancel
    EXPECT_EQ(g_ran.size(), 1u);
    ASSERT_TRUE(WaitForRequest(2));
    EXPECT_NE(LastBody().find("Denied by user. Tool was not executed."), std::string::npos);
}
