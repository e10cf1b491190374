// The local model's port through the real window: another program on the port the local
// server would use.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/mainwindow/local_model_controller.h"

#include "agent/agent_loop.h"
#include "agent/tool_work_folders.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "conversation/chat_history.h"
#include "mainwindow/tool_context_setup.h"
#include "models/model_switcher.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/file_text.h"
#include "platform/process.h"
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

// The user's own llama-server on the local server's port, added as an endpoint: it is not
// another Coralwing. The local model moves to a free port and says so, both answer, and the
// user's server and endpoint go on working after the local model has been used.
TEST_F(LocalPortTest, TheUsersOwnLlamaServerOnThePortKeepsWorkingAndTheLocalModelMoves) {
    cw_test::FakeLlamaControl fake;
    fake.Set("reply", "Hello from the moved model.");
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    const int port = cw_test::FreeLoopbackPort(); // stands in for 8384
    std::string error;
    auto users = cw_test::StartFakeLlamaServer(model, port, {"--fake-reply=From my own server."}, error);
    ASSERT_TRUE(users) << error;
    service->SetLocalServerPortForTesting(port);
    service->GetServer()->SetStopGraceMs(3000);
    EndpointStore::Endpoint endpoint;
    endpoint.id = "mine";
    endpoint.display_name = "My llama-server";
    endpoint.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"served", "Served"});
    app.GetEndpointStore()->Upsert(endpoint);

    MyFrame* frame = NewFrame();
    const auto ask = [&](const std::string& text) {
        const size_t before = frame->GetChatHistory()->m_messages.size();
        frame->GetInput()->SetValue(text);
        frame->GetSend()->OnSend();
        EXPECT_TRUE(PumpWindowsUntil(
            [&] { return frame->GetChatHistory()->m_messages.size() == before + 2 && !frame->IsBusy(); },
            30000))
            << TranscriptText(frame);
        return frame->GetChatHistory()->LastAssistantText();
    };
    frame->GetModelSwitcher()->SwitchModel("remote:mine/served");
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetState() == MODEL_STATE_REMOTE; }, 10000));
    EXPECT_EQ(ask("hello"), "From my own server.");

    const size_t before = TranscriptText(frame).size();
    frame->GetModelSwitcher()->SwitchModel(model);
    ASSERT_TRUE(PumpWindowsUntil(
        [&] { return service->IsReady() || service->GetState() == MODEL_STATE_FAILED; }, 30000))
        << TranscriptText(frame);
    EXPECT_EQ(ask("and you?"), "Hello from the moved model.");
    const std::string shown = TranscriptText(frame).substr(before);
    const int served = service->GetServer()->Port();
    EXPECT_NE(served, port);
    EXPECT_NE(shown.find("Port " + std::to_string(port) +
                         " is held by a llama-server that Coralwing did not start"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("served on port " + std::to_string(served) + " instead."), std::string::npos)
        << shown;
    for (const char* wrong : {"Another Coralwing instance", "Server error"})
        EXPECT_EQ(shown.find(wrong), std::string::npos) << wrong << " in " << shown;

    frame->GetModelSwitcher()->SwitchModel("remote:mine/served");
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetState() == MODEL_STATE_REMOTE; }, 10000));
    EXPECT_EQ(ask("still there?"), "From my own server.");
}

// Another program holds the server's own port. The first start moves to a free port; a local
// agent turn at the default context does not fit, so the model reloads with a larger
// context, asks again who holds the port once our server has stopped, and serves on a port
// of its own again; the turn is answered, and the settings name the port served.
TEST_F(LocalPortTest, AReloadAfterAMoveServesOnAFreePortAndTheSettingsNameThePortServed) {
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
    service->SetLocalServerPortForTesting(web.Port()); // the server's own port, held
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    app.model = model;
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
    const std::string served = "http://127.0.0.1:" + std::to_string(service->GetServer()->Port());
    EXPECT_EQ(app.api_base_url, served);
    const std::string settings = cw_test::Slurp(GetSettingsFilePath());
    EXPECT_NE(settings.find("ApiBaseUrl=" + served + "\n"), std::string::npos) << settings;
    for (const std::string& line : web.Requests())
        EXPECT_EQ(line, "REQUEST GET /health auth=no");
}

// The settings' address names the active target, which may be a server of the user's own on
// this machine: the local model is served on the program's own port whatever that address
// says (a server of the user's own at 127.0.0.1, a remote endpoint elsewhere, an address a
// run before left naming the port it had moved to, the default), and nothing is asked of the
// user's server.
TEST_F(LocalPortTest, TheAddressOfTheActiveTargetNeverPicksTheLocalServersPort) {
    cw_test::FakeLlamaControl fake;
    cw_test::PortSquatter usersServer(0); // answers /health as a llama-server does
    ASSERT_TRUE(usersServer.Started());
    const int own = cw_test::FreeLoopbackPort(); // stands in for 8384
    service->SetLocalServerPortForTesting(own);
    service->GetServer()->SetStopGraceMs(3000);
    const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    const std::string users = "http://127.0.0.1:" + std::to_string(usersServer.Port()) + "/v1";
    const std::string leftover = "http://127.0.0.1:" + std::to_string(cw_test::FreeLoopbackPort());

    EndpointStore::Endpoint endpoint;
    endpoint.id = "mine";
    endpoint.display_name = "My server";
    endpoint.base_url = users;
    endpoint.auth_scheme = EndpointStore::AuthScheme::None;
    endpoint.models.push_back({"served", "Served"});
    app.GetEndpointStore()->Upsert(endpoint);

    MyFrame* frame = NewFrame();
    const struct {
        const char* what;
        std::string address;
        bool activateUsers;
    } cases[] = {
        {"the user's own server at 127.0.0.1, used last", users, true},
        {"a remote endpoint elsewhere", "https://api.example.com/v1", false},
        {"a moved port an earlier run left", leftover, false},
        {"the default address", "http://127.0.0.1:8384", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service->StopLocalServer();
        if (c.activateUsers) {
            frame->GetModelSwitcher()->SwitchModel("remote:mine/served");
            ASSERT_TRUE(PumpWindowsUntil([&] { return service->GetState() == MODEL_STATE_REMOTE; }, 10000));
        } else {
            app.api_base_url = c.address;
        }
        ASSERT_EQ(app.api_base_url, c.address);
        const int generation = service->GetServer()->Generation();
        const size_t before = TranscriptText(frame).size();
        frame->GetModelSwitcher()->SwitchModel(model);
        ASSERT_TRUE(PumpWindowsUntil(
            [&] {
                return service->GetServer()->Generation() > generation &&
                       (service->IsReady() || service->GetState() == MODEL_STATE_FAILED);
            },
            30000))
            << TranscriptText(frame);
        const std::string shown = TranscriptText(frame).substr(before);
        EXPECT_EQ(service->GetState(), MODEL_STATE_READY) << shown;
        EXPECT_EQ(service->GetServer()->Port(), own) << shown;
        EXPECT_EQ(app.active_target.base_url, "http://127.0.0.1:" + std::to_string(own));
        EXPECT_TRUE(app.active_target.is_local);
        for (const char* wrong : {"Another Coralwing instance", "held by another program", "Server error"})
            EXPECT_EQ(shown.find(wrong), std::string::npos) << wrong << " in " << shown;
    }
    EXPECT_TRUE(usersServer.Requests().empty()) << "nothing is asked of the user's server";
}

} // namespace
