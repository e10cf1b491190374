// A test fixture for main-window tests: the application state, the one ModelService and
// the AppContext a MyFrame finds, windows created through NewFrame and destroyed at the
// end, and loop pumps that also run the windows' timers.
#pragma once

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "models/settings_result.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/fake_llama.h"
#include "support/openai_standin.h"
#include "support/pump_windows.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cw_test {

inline std::string TranscriptText(MyFrame* frame) { return frame->GetChatCtrl()->GetValue().utf8_string(); }

// How often part occurs in text (not overlapping).
inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// An accepted settings dialog that changed nothing: a test sets what it changes.
inline SettingsResult SettingsAsTheyAre(const AppState& app) {
    SettingsResult result;
    result.contextLength = app.context_length;
    result.kvCacheQ8 = app.kv_cache_q8;
    result.mtpEnabled = app.mtp_enabled;
    result.fontSize = app.chat_font_size;
    result.agentDefaultOn = app.agent_default_on;
    result.contextMeterOn = app.context_meter_on;
    result.themeId = app.theme.name;
    return result;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureAppFolders();
        ASSERT_TRUE(app.Initialize());
        service = std::make_unique<ModelService>(&app);
        context.appState = &app;
        context.modelService = service.get();
        SetAppContext(&context);
    }
    void TearDown() override {
        for (MyFrame* frame : frames) frame->Destroy();
        frames.clear();
        PumpWindowsFor(10);
        wxTheApp->ProcessIdle();
        SetAppContext(nullptr);
        const int group = service->GetServer() ? service->GetServer()->ProcessGroup() : 0;
        service.reset();
        if (group) WaitProcessGroupGone(group, 3000);
    }
    // A stored keyless connection to the stand-in, activated as the user would; protocol
    // says how its model calls tools (2 native, 1 text tags).
    void UseRemote(const OpenAiStandIn& server, int contextLimit = 0, int protocol = 2) {
        EndpointStore::Endpoint endpoint;
        endpoint.protocol = protocol;
        endpoint.id = "test";
        endpoint.display_name = "Test";
        endpoint.base_url = server.BaseUrl();
        endpoint.auth_scheme = EndpointStore::AuthScheme::None;
        endpoint.models.push_back({"gpt-test", "GPT Test"});
        endpoint.models.back().context_limit = contextLimit;
        app.GetEndpointStore()->Upsert(endpoint);
        ChatTarget target;
        std::string error;
        ASSERT_TRUE(app.GetEndpointStore()->ResolveEndpointForChat("test", "gpt-test", app.GetSecretsStore(),
                                                                   &target, &error))
            << error;
        service->ActivateRemoteTarget("remote:test/gpt-test", target);
    }
    MyFrame* NewFrame() {
        // The first window of a process runs the start-up model check; only tests of that
        // check let it run.
        context.runStartupModelCheck = runStartupModelCheck;
        auto* frame = new MyFrame();
        frame->Show();
        frames.push_back(frame);
        PumpWindowsFor(10);
        return frame;
    }

    AppState app;
    std::unique_ptr<ModelService> service;
    AppContext context;
    std::vector<MyFrame*> frames;
    bool runStartupModelCheck = false;
};

} // namespace cw_test
