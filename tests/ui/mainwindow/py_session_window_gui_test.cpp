// The window's persistent Python sessions through its real agent loop: a model (the
// stand-in server) that calls py twice sees the first call's names in the second, and
// neither closing nor destroying the window, nor deleting the conversation, leaves a
// kernel or a session folder behind.
#include "ui/mainwindow/my_frame.h"

#include "app/json_helpers.h"
#include "conversation/chat_history.h"
#include "mainwindow/tool_runners.h"
#include "support/scripted_agent.h"
#include "tools/process/python_session_manager.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::PumpWindowsUntil;
using cw_test::StandInReply;
using cw_test::TranscriptText;

StandInReply PyCall(const std::string& id, const std::string& code) {
    std::string arguments = "{\"args\":";
    cw_json::AppendJsonString(arguments, code);
    return cw_test::Calls(id, "py", arguments + "}");
}

// A process that has not ended (a zombie counts as ended).
bool Alive(int pid) {
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat))
        return false;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The kernel's last argument: its session folder.
std::string SessionFolderOf(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!cmdline.empty() && cmdline.back() == '\0')
        cmdline.pop_back();
    const size_t cut = cmdline.rfind('\0');
    return cut == std::string::npos ? std::string() : cmdline.substr(cut + 1);
}

class PySessionWindowTest : public cw_test::ScriptedAgentTest {
protected:
    int kernel = 0;
    std::string folder;

    void SetUp() override {
        ScriptedAgentTest::SetUp();
        script = {PyCall("call_set", "x = 41"), PyCall("call_use", "x + 1"), cw_test::Answer("It is 42.")};
        UseRemote(server);
    }
    // Runs the scripted turn, approving the first py call for the chat; the window with
    // its kernel alive and its session folder known.
    MyFrame* RunTurn() {
        MyFrame* frame = SendFromNewFrame("what is x + 1?");
        AgentLoop* loop = frame->GetAgentLoop();
        EXPECT_TRUE(PumpWindowsUntil([&] { return loop->IsApprovalPending(); }, 15000))
            << TranscriptText(frame);
        frame->GetChatDisplay()->onApprovalChoice(ApprovalChoice::AllowAlways);
        EXPECT_TRUE(PumpWindowsUntil([&] { return Idle(frame); }, 30000)) << TranscriptText(frame);

        const std::vector<cw_test::StandInRequest> requests = server.Requests();
        EXPECT_EQ(requests.size(), 3u);
        if (requests.size() == 3u) {
            EXPECT_NE(cw_test::ResultFor(requests[2].body, "call_use").find("42"), std::string::npos)
                << requests[2].body;
        }
        const std::string shown = TranscriptText(frame);
        EXPECT_NE(shown.find("42"), std::string::npos) << shown;

        kernel =
            frame->GetToolRunners()->GetPySessions()->SessionProcessId(frame->GetChatHistory()->m_toolCwd);
        EXPECT_GT(kernel, 0);
        EXPECT_TRUE(Alive(kernel));
        folder = SessionFolderOf(kernel);
        EXPECT_TRUE(fs::exists(folder + "/cw_kernel.py")) << folder;
        return frame;
    }
    void ExpectNothingLeft() {
        EXPECT_TRUE(PumpWindowsUntil([&] { return !Alive(kernel); }, 5000)) << kernel;
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
};

TEST_F(PySessionWindowTest, TheSecondCallSeesTheFirstCallsNamesAndClosingEndsTheKernel) {
    MyFrame* frame = RunTurn();
    ASSERT_GT(kernel, 0);
    frames.clear(); // closed here
    EXPECT_TRUE(frame->Close());
    // The close tears the sessions down itself, before the window is gone.
    EXPECT_FALSE(Alive(kernel));
    ExpectNothingLeft();
    cw_test::PumpWindowsFor(20);
}

TEST_F(PySessionWindowTest, ADestroyedWindowLeavesNoKernel) {
    MyFrame* frame = RunTurn();
    ASSERT_GT(kernel, 0);
    frames.clear();
    frame->Destroy();
    cw_test::PumpWindowsFor(20);
    wxTheApp->ProcessIdle();
    ExpectNothingLeft();
}

// Deleting a conversation ends its kernel first, so a declined deletion ends it too.
TEST_F(PySessionWindowTest, DeletingTheConversationEndsItsKernelEvenWhenDeclined) {
    MyFrame* frame = RunTurn();
    ASSERT_GT(kernel, 0);
    const std::string path = frame->GetChatHistory()->m_filePath;
    ASSERT_FALSE(path.empty());
    int asked = 0;
    ConversationController::DialogHooks hooks;
    hooks.message = [&](const wxString&, const wxString&, long) {
        ++asked;
        return wxNO;
    };
    frame->GetConversations()->SetDialogHooksForTesting(hooks);
    ConversationSidebar* sidebar = frame->GetSidebar();
    if (!sidebar->m_root->IsShown())
        frame->OnSidebarToggle();
    sidebar->Refresh(path);
    sidebar->ClearSelection();
    sidebar->OnRowClick(path, true, false);
    ASSERT_EQ(sidebar->Model().Selection().size(), 1u);
    EXPECT_TRUE(sidebar->HandleKey(WXK_DELETE, {}, sidebar->List()));
    ASSERT_TRUE(PumpWindowsUntil([&] { return asked == 1; }, 5000));
    EXPECT_TRUE(fs::exists(path)) << "declined";
    EXPECT_EQ(frame->GetToolRunners()->GetPySessions()->SessionCount(), 0u);
    ExpectNothingLeft();
}

} // namespace
