// A setup_connection call of the model, through a main window: the provider editor opens for
// the named provider, and the tool answers what the user did with it.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "ui/connections/connection_prompts.h"
#include "ui/connections/endpoint_edit_access.h"

#include "connections/endpoint_store.h"
#include "connections/provider_presets.h"
#include "models/model_switcher.h"
#include "support/file_text.h"
#include "support/temp_home.h"
#include "support/window_fixture.h"
#include "tools/basic_executors.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class SetupConnectionTest : public cw_test::WindowTest {
protected:
    std::string Setup(MyFrame* frame, const std::string& args) {
        ToolInvocation call;
        call.name = "setup_connection";
        call.args = args;
        call.valid = true;
        // The executor with the window's context (the tool catalogue that names it comes later).
        const DispatchOutcome outcome =
            ExecuteSetupConnectionTool(call, frame->GetSend()->BuildToolContext(), DispatchDeps{});
        EXPECT_EQ(outcome.status, DispatchStatus::Completed);
        return outcome.result.error.empty() ? outcome.result.output : "error: " + outcome.result.error;
    }
    // Runs script on the provider editor once it is shown.
    static void WhenEditorShown(std::function<void(EndpointEditDialog&)> script) {
        wxTheApp->CallAfter([script] {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<EndpointEditDialog*>(w); d && d->IsModal()) {
                    script(*d);
                    if (d->IsModal())
                        d->EndModal(wxID_CANCEL);
                    return;
                }
        });
    }
    cw_test::QuietProviders m_quiet;
};

} // namespace

TEST_F(SetupConnectionTest, TheEditorOpensForTheProviderAndTheToolSaysWhatHappened) {
    MyFrame* frame = NewFrame();
    std::string title, search;
    int preset = -1;
    WhenEditorShown([&](EndpointEditDialog& editor) {
        EndpointEditDialogTestAccess e{editor};
        title = editor.GetTitle().utf8_string();
        search = e.SearchText();
        preset = e.Preset();
    });
    EXPECT_EQ(Setup(frame, R"({"provider":"openai","model_query":"gpt-4o"})"),
              "Connection setup cancelled. No changes were saved.");
    EXPECT_EQ(title, "Add AI provider");
    EXPECT_EQ(search, "gpt-4o");
    EXPECT_EQ(preset, kPresetOpenAi);

    // Typed ids and Save: saved, the model stays.
    WhenEditorShown([](EndpointEditDialog& editor) {
        EndpointEditDialogTestAccess e{editor};
        e.TypeKeyByHand("sk-typed-for-the-tool");
        e.ClickTypeIds();
        e.TypeModelsText("gpt-4o\n");
        e.ClickSave();
    });
    EXPECT_EQ(Setup(frame, R"({"provider":"openai"})"), "Connection saved. Model selection unchanged.");
    ASSERT_TRUE(app.GetEndpointStore()->Find("openai"));

    // Stored now: the editor edits it; "Save and use" switches the conversation's model.
    WhenEditorShown([&](EndpointEditDialog& editor) {
        EndpointEditDialogTestAccess e{editor};
        title = editor.GetTitle().utf8_string();
        e.Highlight("gpt-4o");
        e.ClickPrimary();
    });
    EXPECT_EQ(Setup(frame, R"({"provider":"openai"})"), "Connection saved. Model selection requested.");
    EXPECT_EQ(title, "Set up AI provider");
    EXPECT_EQ(frame->GetModelSwitcher()->Selection(), "remote:openai/gpt-4o");

    // The key is in the key store only: not in endpoints.json, the settings or the log.
    EXPECT_EQ(app.GetSecretsStore()->Resolve("openai", "api_key"), "sk-typed-for-the-tool");
    std::vector<std::string> holding;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cw_test::CurrentHome(), ec))
        if (entry.is_regular_file(ec) &&
            cw_test::Slurp(entry.path().string()).find("sk-typed-for-the-tool") != std::string::npos)
            holding.push_back(entry.path().string());
    EXPECT_TRUE(holding.empty()) << holding.front();
}
