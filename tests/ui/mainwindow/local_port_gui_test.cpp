// The local model's port through the real window: another program on the port the local
// server would use.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"

#include "agent/agent_loop.h"
#include "agent/tool_work_folders.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "mainwindow/tool_context_setup.h"
#include "models/model_switcher.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "support/gguf_writer.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

namespace {

using cw_test::PumpWindowsUntil;
using cw_test::TranscriptText;

using LocalPortTest = cw_test::WindowTest;

// A web page of another tool holds the port: the message says so (not "another Coralwing"),
// and the chat is served on a free port.
TEST_F(LocalPortTest, AnotherProgramOnThePortIsNamedSoAndTheChatIsServedOnAFreePort) {
    cw_test::FakeLlamaControl fake;
    fake.Set("reply", "Hello from the moved model.");
    cw_test::PortSquatter web(0, false, true);
    ASSERT_TRUE(web.Started());
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    app.model = model;
    service->GetServer()->SetStopGraceMs(3000);
    service->SetLocalServerPortForTesting(web.Port()); // the port of every load from the settings

    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hello");
    frame->GetSend()->OnSend(); // nothing loaded yet: the configured model is loaded for this message
    ASSERT_TRUE(frame->GetLocalModel()->IsPromptQueued());
    ASSERT_TRUE(PumpWindowsUntil(
        [&] { return frame->GetChatHistory()->m_messages.size() == 2 && !frame->IsBusy(); }, 30000))
        << TranscriptText(frame);

    const std::string shown = TranscriptText(frame);
    const int served = service->GetServer()->Port();
    EXPECT_NE(served, web.Port());
    EXPECT_NE(shown.find("Port " + std::to_string(web.Port()) + " is held by another program"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("served on port " + std::to_string(served) + " instead."), std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("Another Coralwing instance"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Server error"), std::string::npos) << shown;
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(), "Hello from the moved model.");
    EXPECT_EQ(app.active_target.base_url, "http://127.0.0.1:" + std::to_string(served));
    EXPECT_FALSE(fake.Requests("/v1/chat/completions").empty());
    for (const std::string& line : web.Requests())
        EXPECT_EQ(line, "REQUEST GET /health auth=no");
}

// The configured address names a port another program holds. The first start moves to a
// free port; a local agent turn at the default context does not fit, so the model reloads
// with a larger context, asks again who holds the port once our server has stopped, and
// serves on a port of its own again; the turn is answered, and the settings keep the
// configured address, not the port of this run.
TEST_F(LocalPortTest, AReloadAfterAMoveServesOnAFreePortAndTheSettingsKeepTheConfiguredAddress) {
    ChatHistory scratch;
    ConversationWorkFolders folders;
    const size_t promptBytes = BuildAgentSystemPromptFor(scratch, folders, true, 1, "", "").size();
    cw_test::FakeLlamaControl fake;
    fake.Set("reply", "Your workspace holds two notes and a sketch of the harbour.");
    fake.Set("native_tools", "0");
    // The agent prompt counts some 10k tokens: more than the default 8k context.
    fake.Set("bytes_per_token", std::to_string(std::max<size_t>(1, promptBytes / 10000)));
    cw_test::PortSquatter web(0, false, true);
    ASSERT_TRUE(web.Started());
    const std::string configured = "http://127.0.0.1:" + std::to_string(web.Port());
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    app.model = model;
    app.api_base_url = configured;
    app.SaveSettings();
    ASSERT_EQ(app.context_length, 8192);
    service->GetServer()->SetStopGraceMs(3000);

    MyFrame* frame = NewFrame();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(PumpWindowsUntil(
        [&] { return service->IsReady() && frame->GetLocalModel()->ToolProtocol() != 0; }, 30000))
        << TranscriptText(frame);
    const int moved = service->GetServer()->Port();
    EXPECT_NE(moved, web.Port());
    const int generation = service->GetServer()->Generation();

    if (!frame->AgentMode())
        frame->GetComposer()->OnAgentToggle();
    frame->GetInput()->SetValue("What is in my workspace?");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil(
        [&] { return !frame->IsBusy() && !frame->GetAgentLoop()->IsTurnInProgress(); }, 30000))
        << TranscriptText(frame);

    const std::string shown = TranscriptText(frame);
    EXPECT_GT(service->GetServer()->Generation(), generation) << "reloaded";
    EXPECT_GT(app.context_length, 8192);
    EXPECT_NE(service->GetServer()->Port(), web.Port());
    EXPECT_EQ(frame->GetChatHistory()->LastAssistantText(),
              "Your workspace holds two notes and a sketch of the harbour.")
        << shown;
    EXPECT_NE(shown.find("reloading it with"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Server error"), std::string::npos) << shown;
    EXPECT_EQ(app.api_base_url, configured);
    const std::string settings = cw_test::Slurp(GetSettingsFilePath());
    EXPECT_NE(settings.find("ApiBaseUrl=" + configured + "\n"), std::string::npos) << settings;
    for (const std::string& line : web.Requests())
        EXPECT_EQ(line, "REQUEST GET /health auth=no");
}

} // namespace
