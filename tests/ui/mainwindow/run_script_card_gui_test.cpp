// The approval card of a python_run_script call whose Skill declares Connections, as the
// window shows it: the declared Connections and the stored keys a yes would pass, never a
// value, even in a chat that trusts every tool.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "connections/secrets_store.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "support/file_text.h"
#include "support/window_fixture.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class RunScriptCardTest : public cw_test::WindowTest {};

} // namespace

TEST_F(RunScriptCardTest, TheCardListsTheDeclaredConnections) {
    const std::string skill = ProjectManager::GetSkillsFolder() + "/weather";
    std::filesystem::create_directories(skill + "/scripts");
    cw_test::Spit(skill + "/SKILL.md", "---\nconnections: [weather, maps]\n---\n# Weather\n");
    cw_test::Spit(skill + "/scripts/forecast.py", "print('sunny')\n");
    app.GetSecretsStore()->SetValue("weather", "api_key", "k-123");

    MyFrame* frame = NewFrame();
    AgentLoop* loop = frame->GetAgentLoop();
    ASSERT_NE(loop, nullptr);
    frame->GetChatHistory()->AddUserMessage("forecast please", "", {});
    frame->GetChatHistory()->m_trustAllTools = true;
    loop->BeginTurn();
    ToolInvocation call;
    call.name = "python_run_script";
    call.args = "forecast.py";
    call.raw = "[native tool_call] python_run_script({\"script\":\"forecast.py\"})";
    call.valid = true;
    call.id = "call_1";
    EXPECT_TRUE(loop->DispatchToolCall(call));
    EXPECT_TRUE(loop->IsApprovalPending());
    // The user opens the card's details.
    ASSERT_FALSE(frame->GetChatDisplay()->m_detailsToggles.empty());
    frame->GetChatDisplay()->ToggleDetails(frame->GetChatDisplay()->m_detailsToggles.size() - 1);
    cw_test::PumpWindowsFor(50);
    const std::string text = cw_test::TranscriptText(frame);
    EXPECT_NE(text.find("Approval Required"), std::string::npos) << text;
    EXPECT_NE(text.find("Connections declared in " + skill + "/SKILL.md: weather, maps"), std::string::npos)
        << text;
    EXPECT_NE(text.find("WEATHER_API_KEY (Connections: weather)"), std::string::npos) << text;
    EXPECT_EQ(text.find("k-123"), std::string::npos);

    ASSERT_TRUE(loop->DenyPending());
    frame->GetSend()->OnStop();
    loop->EndTurn(AgentEndReason::Cancelled, "Agent stopped by user.");
}
