// The local model's port through the real window: another program on the port the local
// server would use.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/window_fixture.h"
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

} // namespace
