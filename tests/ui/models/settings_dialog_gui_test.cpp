// The settings dialog on a real display: the values it opens with, the changed flags of its
// controls, the models folder it puts back on Cancel and the connections that close it.
#include "ui/models/settings_dialog.h"

#include "app/app_folders.h"
#include "app/themes.h"
#include "connections/endpoint_store.h"
#include "connections/secrets_store.h"
#include "support/dialog_pump.h"
#include "support/file_text.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/connections/connection_prompts.h"
#include "ui/connections/endpoints_dialog.h"
#include "ui/widgets/tick_slider.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

// Runs SettingsDialog modally on a real parent frame and drives it from a script that executes
// inside its modal loop. The access structs reach into the dialogs' members and send hand-made wx
// events, so the dialog's own handlers do the work. The fixture fills the default models folder
// with two small files and loads the stores before each test; the tests then check labels and
// selections from within the script, and the getters and the settings on disk after the loop has
// ended. It needs a running wxTheApp and XDG_CONFIG_HOME in the environment.
struct EndpointsDialogTestAccess {
    EndpointsDialog& d;
    void ChooseAndClose(const std::string& model) {
        // Set before EndModal, because ending the loop hands control back to the code that opened
        // the dialog, and the id has to be in place by then.
        d.m_chosenModelId = model;
        d.EndModal(wxID_OK);
    }
};

// Borrows the dialog by reference, so it must not outlive it. The readers return what the controls
// currently display, while the actions go through Click, Pick and Toggle so that a value never
// changes without its event.
struct SettingsDialogTestAccess {
    SettingsDialog& d;
    // ProcessWindowEvent runs the handlers synchronously, so their effects can be checked on the
    // next line. It does not look at whether the button is shown, which is why a hidden button can
    // be clicked too.
    static void Click(wxButton* b) {
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->ProcessWindowEvent(click);
    }
    static void Pick(wxChoice* c, int index) {
        // SetSelection sends no event of its own, hence the explicit wxEVT_CHOICE below. Picking
        // the index that is already selected therefore still reaches the handler as a choice.
        c->SetSelection(index);
        wxCommandEvent e(wxEVT_CHOICE, c->GetId());
        e.SetEventObject(c);
        e.SetInt(index);
        c->ProcessWindowEvent(e);
    }
    static void Toggle(wxCheckBox* box) {
        // SetValue is silent as well. The event's int is left at 0, so a handler learns the new
        // state from the box and not from the event.
        box->SetValue(!box->GetValue());
        wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
        e.SetEventObject(box);
        box->ProcessWindowEvent(e);
    }
    // A press and release on the slider at x.
    static void Slide(TickSlider* s, int x) {
        // The press has to come before the release, and both carry the same point, so this is a
        // plain click without a drag. The x is in the slider's client coordinates.
        for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
            wxMouseEvent e(type);
            e.SetEventObject(s);
            e.m_x = x;
            e.m_y = 16;
            s->GetEventHandler()->ProcessEvent(e);
        }
    }
    // Gives wxNOT_FOUND (-1) when nothing is selected.
    int Model() const { return d.m_modelChoice->GetSelection(); }
    // Keeps the order of the control, so comparing with a vector checks sorting as well as
    // content.
    std::vector<std::string> ModelEntries() const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < d.m_modelChoice->GetCount(); ++i)
            out.push_back(d.m_modelChoice->GetString(i).utf8_string());
        return out;
    }
    std::string Status() const { return d.m_modelStatus->GetLabel().utf8_string(); }
    std::string Folder() const { return d.m_folderLine->GetLabel().utf8_string(); }
    std::string DefaultLine() const { return d.m_defaultFolderLine->GetLabel().utf8_string(); }
    bool ResetShown() const { return d.m_resetButton->IsShown(); }
    std::string Providers() const { return d.m_providersLine->GetLabel().utf8_string(); }
    std::string ContextValue() const { return d.m_contextValue->GetLabel().utf8_string(); }
    std::string FontValue() const { return d.m_fontValue->GetLabel().utf8_string(); }
    int Theme() const { return d.m_themeChoice->GetSelection(); }
    void Ok() { Click(d.m_okButton); }
    void Cancel() { Click(d.m_cancelButton); }
    void Change() { Click(d.m_changeButton); }
    void Reset() { Click(d.m_resetButton); }
    void Connections() { Click(d.m_manageConnectionsButton); }
    void PickModel(int i) { Pick(d.m_modelChoice, i); }
    void PickTheme(int i) { Pick(d.m_themeChoice, i); }
    TickSlider* Context() { return d.m_contextSlider; }
    TickSlider* Font() { return d.m_fontSlider; }
    wxCheckBox* Agent() { return d.m_agentCheck; }
    wxCheckBox* Meter() { return d.m_meterCheck; }
    wxCheckBox* Kv() { return d.m_kvCheck; }
    wxCheckBox* Mtp() { return d.m_mtpCheck; }
};

namespace {

namespace fs = std::filesystem;

std::string SettingsFilePathForTesting() {
    // Requires XDG_CONFIG_HOME to be set, since a std::string cannot be built from a null pointer.
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Coralwing.conf";
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureAppFolders();
        models = GetDefaultModelsFolder();
        // The sizes are picked for their labels: 1536 / 1024 gives "1.5 KB", while 512 stays below
        // one KB and reads "512 B".
        cw_test::Spit(models + "/alpha.gguf", std::string(1536, 'a'));
        cw_test::Spit(models + "/beta.gguf", std::string(512, 'b'));
        theme = BuildDarkTheme();
        parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(20, 20), wxSize(900, 800));
        parent->Show();
        // The endpoint store gets its secrets store before either of them is loaded.
        endpoints.SetSecretsStore(&secrets);
        // A fatal failure here skips the test body, but TearDown still runs, so parent has to
        // exist by this point.
        ASSERT_TRUE(secrets.Load());
        ASSERT_TRUE(endpoints.Load());
    }
    void TearDown() override {
        // Drops a handler that a test installed, because its lambda may refer to locals of a test
        // body that has already returned.
        cw_connection_testing::SetPromptHandler({});
        // Destroy only schedules a top-level window for deletion; processing the pending events is
        // what frees it before the next test.
        parent->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    // A null store means the fixture's own endpoints, so a dialog without any store must be
    // constructed directly. The loaded model is alpha whatever model is passed.
    std::unique_ptr<SettingsDialog> Open(const std::string& model, EndpointStore* store = nullptr) {
        const SettingsValues values{.modelPath = model,
                                    .loadedModelPath = models + "/alpha.gguf",
                                    .themeId = "dark",
                                    .contextLength = 16384,
                                    .chatFontSize = 14,
                                    .agentDefaultOn = false,
                                    .contextMeterOn = true,
                                    .kvCacheQ8 = true,
                                    .mtpEnabled = true};
        return std::make_unique<SettingsDialog>(parent, values, &theme, &secrets, store ? store : &endpoints);
    }
    // Shows the dialog modally and runs script inside its modal loop; answers the result.
    static int Run(SettingsDialog& dialog, std::function<void(SettingsDialogTestAccess&)> script) {
        // The script is copied into the callback but the dialog is captured by reference, so the
        // dialog must live until the modal run ends. The access object exists only during the
        // script.
        return cw_test::RunModal(dialog, [&dialog, script] {
            SettingsDialogTestAccess access{dialog};
            script(access);
        });
    }

    std::string models;
    // Dialogs receive the addresses of theme, secrets and endpoints. A dialog local to a test body
    // is gone before these members, and before TearDown destroys its parent frame.
    ThemeData theme;
    wxFrame* parent = nullptr;
    // Declared ahead of endpoints, which is given its address, so it is destroyed after it.
    SecretsStore secrets;
    EndpointStore endpoints;
};

TEST_F(SettingsDialogTest, OpensWithTheCurrentValuesAndAnUntouchedOkChangesNothing) {
    // Read before the dialog is constructed, so that a write by the constructor would show up too.
    const std::string before = cw_test::Slurp(SettingsFilePathForTesting());
    auto dialog = Open(models + "/beta.gguf");
    EXPECT_EQ(dialog->GetTitle(), "Settings");
    const int result = Run(*dialog, [&](SettingsDialogTestAccess& a) {
        EXPECT_EQ(a.ModelEntries(), (std::vector<std::string>{"alpha  (1.5 KB)", "beta  (512 B)"}));
        // The selection follows modelPath and not the loaded model: beta is entry 1 although alpha
        // is loaded.
        EXPECT_EQ(a.Model(), 1);
        EXPECT_EQ(a.Status(), "Found 2 model(s)");
        EXPECT_EQ(a.Folder(), models);
        EXPECT_FALSE(a.ResetShown());
        // 16384 / 1024 = 16.
        EXPECT_EQ(a.ContextValue(), "16k tokens");
        EXPECT_EQ(a.FontValue(), "14pt");
        EXPECT_EQ(a.Context()->SelectedValue(), 16384);
        EXPECT_EQ(a.Font()->SelectedValue(), 14);
        EXPECT_EQ(a.Theme(), 0);
        EXPECT_FALSE(a.Agent()->GetValue());
        EXPECT_TRUE(a.Meter()->GetValue());
        EXPECT_TRUE(a.Kv()->GetValue());
        EXPECT_TRUE(a.Mtp()->GetValue());
        EXPECT_EQ(a.Providers(), "1 AI provider configured"); // the built-in OpenRouter connection
        // The condition never holds, so this simply pumps events until its limit and lets painting
        // settle before the screenshot.
        cw_test::PumpDialogUntil([] { return false; }, 150);
        cw_test::Screenshot("settings_dialog");
        a.Ok();
    });
    EXPECT_EQ(result, wxID_OK);
    for (bool flag :
         {dialog->ModelChanged(), dialog->ThemeChanged(), dialog->ContextLengthChanged(),
          dialog->ChatFontSizeChanged(), dialog->ModelsFolderChanged(), dialog->AgentDefaultChanged(),
          dialog->ContextMeterChanged(), dialog->KvCacheChanged(), dialog->MtpChanged()})
        EXPECT_FALSE(flag);
    EXPECT_EQ(dialog->ModelPath(), models + "/beta.gguf");
    EXPECT_TRUE(dialog->ModelToSwitchTo().empty());
    // Destroyed before the file is compared, so that a write from the destructor would be noticed
    // as well.
    dialog.reset();
    EXPECT_EQ(cw_test::Slurp(SettingsFilePathForTesting()), before) << "nothing was written";
}

TEST_F(SettingsDialogTest, EachControlSetsItsChangedFlag) {
    // Starts on alpha, entry 0, so that picking entry 1 is a real change.
    auto dialog = Open(models + "/alpha.gguf");
    const int result = Run(*dialog, [&](SettingsDialogTestAccess& a) {
        a.PickModel(1);
        a.PickTheme(1);
        // 16 pixels in from the right edge selects the last tick, 262144 = 256 * 1024. Taking the
        // width at run time keeps this independent of the layout; x = 16 selects the first tick in
        // the same way.
        SettingsDialogTestAccess::Slide(a.Context(), a.Context()->GetClientSize().x - 16);
        EXPECT_EQ(a.ContextValue(), "256k tokens");
        SettingsDialogTestAccess::Slide(a.Font(), 16);
        EXPECT_EQ(a.FontValue(), "10pt");
        // Open starts these as off, on, on, on, so after one toggle each the expected values are
        // on, off, off, off.
        for (wxCheckBox* box : {a.Agent(), a.Meter(), a.Kv(), a.Mtp()})
            SettingsDialogTestAccess::Toggle(box);
        a.Ok();
    });
    ASSERT_EQ(result, wxID_OK);
    EXPECT_TRUE(dialog->ModelChanged());
    EXPECT_EQ(dialog->ModelPath(), models + "/beta.gguf");
    EXPECT_TRUE(dialog->ThemeChanged());
    EXPECT_EQ(dialog->ThemeId(), "light");
    EXPECT_TRUE(dialog->ContextLengthChanged());
    EXPECT_EQ(dialog->ContextLength(), 262144);
    EXPECT_TRUE(dialog->ChatFontSizeChanged());
    EXPECT_EQ(dialog->ChatFontSize(), 10);
    EXPECT_TRUE(dialog->AgentDefaultChanged());
    EXPECT_TRUE(dialog->AgentDefaultOn());
    EXPECT_TRUE(dialog->ContextMeterChanged());
    EXPECT_FALSE(dialog->ContextMeterOn());
    EXPECT_TRUE(dialog->KvCacheChanged());
    EXPECT_FALSE(dialog->KvCacheQ8());
    EXPECT_TRUE(dialog->MtpChanged());
    EXPECT_FALSE(dialog->MtpEnabled());
    // Choosing another model within the same folder does not count as changing the folder.
    EXPECT_FALSE(dialog->ModelsFolderChanged());
}

TEST_F(SettingsDialogTest, ChangeThenCancelRestoresTheModelsFolder) {
    const std::string other = cw_test::CurrentHome() + "/other-models";
    fs::create_directories(other);
    cw_test::Spit(other + "/gamma.gguf", "g");
    // An empty override stands for the default folder. Setting it here gives a known value for
    // Cancel to return to.
    WriteModelsFolderOverride("");
    {
        auto dialog = Open(models + "/alpha.gguf");
        // The first hook replaces the folder picker: it receives the starting folder and returns
        // the chosen one. The second replaces the Connections dialog and stays empty here.
        dialog->SetHooksForTesting({[&](const std::string& start) {
                                        EXPECT_EQ(start, models);
                                        return other;
                                    },
                                    {}});
        EXPECT_EQ(Run(*dialog,
                      [&](SettingsDialogTestAccess& a) {
                          a.Change();
                          EXPECT_EQ(ReadModelsFolderOverride(), other) << "written at once";
                          EXPECT_EQ(a.Folder(), other);
                          EXPECT_TRUE(a.ResetShown());
                          EXPECT_EQ(a.DefaultLine(), "Default:  " + models);
                          EXPECT_EQ(a.ModelEntries(), std::vector<std::string>{"gamma  (1 B)"});
                          a.Cancel();
                      }),
                  wxID_CANCEL);
    }
    EXPECT_EQ(ReadModelsFolderOverride(), "") << "put back when the dialog goes";

    // Accepted: the change stays and is reported; choosing the default folder clears it.
    WriteModelsFolderOverride(other);
    // Opens with the override in force, so the list shows gamma even though the model path passed
    // in lies in the default folder.
    auto dialog = Open(models + "/alpha.gguf");
    // The trailing slash is deliberate input: the path must still be recognised as the default
    // folder, which clears the override instead of storing "models/" in it.
    dialog->SetHooksForTesting({[&](const std::string&) { return models + "/"; }, {}});
    EXPECT_EQ(Run(*dialog,
                  [&](SettingsDialogTestAccess& a) {
                      EXPECT_EQ(a.ModelEntries(), std::vector<std::string>{"gamma  (1 B)"});
                      a.Change();
                      EXPECT_EQ(ReadModelsFolderOverride(), "");
                      EXPECT_FALSE(a.ResetShown());
                      EXPECT_EQ(a.DefaultLine(), "");
                      a.Ok();
                  }),
              wxID_OK);
    EXPECT_TRUE(dialog->ModelsFolderChanged());
    // The destructor must not undo an accepted change; if it did, the override would read as the
    // other folder again.
    dialog.reset();
    EXPECT_EQ(ReadModelsFolderOverride(), "");
}

TEST_F(SettingsDialogTest, SaveAndUseInConnectionsClosesSettingsWithTheModel) {
    auto dialog = Open(models + "/alpha.gguf");
    int shown = 0;
    const int result = Run(*dialog, [&](SettingsDialogTestAccess& a) {
        SettingsDialogTestAccess::Toggle(a.Kv());
        // The Connections dialog ends as a provider editor's "Save and use" ends it.
        cw_test::WhenModal<EndpointsDialog>([&](EndpointsDialog& connections) {
            ++shown;
            EndpointsDialogTestAccess{connections}.ChooseAndClose("remote:openrouter/some-model");
        });
        // Blocks in a nested modal loop until the Connections dialog ends, so the callback above
        // has to be registered first.
        a.Connections();
        EXPECT_FALSE(dialog->IsModal()) << "closed at once";
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(dialog->ModelToSwitchTo(), "remote:openrouter/some-model");
    EXPECT_EQ(dialog->Result().modelToSwitchTo, "remote:openrouter/some-model");
    EXPECT_TRUE(dialog->KvCacheChanged()) << "edits made before are applied with it";

    // Closed without a model: Settings stays open and its providers line is read again.
    auto second = Open(models + "/alpha.gguf");
    // This hook stands in for the Connections dialog. Its string parameter would carry a chosen
    // model and is left untouched here.
    second->SetHooksForTesting({{}, [&](std::string&) { return int(wxID_CANCEL); }});
    EXPECT_EQ(Run(*second,
                  [&](SettingsDialogTestAccess& a) {
                      a.Connections();
                      // The script ends with the dialog still open, so the wxID_CANCEL result does
                      // not come from a click on Cancel.
                      EXPECT_TRUE(second->IsModal());
                  }),
              wxID_CANCEL);
    EXPECT_TRUE(second->ModelToSwitchTo().empty());
}

TEST_F(SettingsDialogTest, ARemoteConversationsUntouchedListIsNoModelChange) {
    auto dialog = Open("remote:openrouter/some-model");
    ASSERT_EQ(Run(*dialog,
                  [](SettingsDialogTestAccess& a) {
                      // A remote id matches no file in the list, so entry 0 is merely what the
                      // control displays and not the current model.
                      EXPECT_EQ(a.Model(), 0);
                      a.Ok();
                  }),
              wxID_OK);
    EXPECT_FALSE(dialog->ModelChanged());
    EXPECT_EQ(dialog->ModelPath(), "remote:openrouter/some-model");

    auto picked = Open("remote:openrouter/some-model");
    ASSERT_EQ(Run(*picked,
                  [](SettingsDialogTestAccess& a) {
                      // Picks the entry that is already displayed. The choice event alone turns it
                      // into a model change, from the remote id to alpha.
                      a.PickModel(0);
                      a.Ok();
                  }),
              wxID_OK);
    EXPECT_TRUE(picked->ModelChanged());
    EXPECT_EQ(picked->ModelPath(), models + "/alpha.gguf");
}

TEST_F(SettingsDialogTest, WithoutAnEndpointStoreManageExplainsItself) {
    std::vector<ConnectionPrompt> prompts;
    // Collects prompts instead of showing them and answers OK. It refers to the local vector, and
    // TearDown removes it.
    cw_connection_testing::SetPromptHandler([&](const ConnectionPrompt& p) {
        prompts.push_back(p);
        return int(wxID_OK);
    });
    // Built directly because Open would replace a null store with the fixture's. The theme,
    // secrets and endpoint pointers are all null.
    SettingsDialog dialog(parent,
                          {.modelPath = "",
                           .loadedModelPath = "",
                           .themeId = "light",
                           .contextLength = 8192,
                           .chatFontSize = 15,
                           .agentDefaultOn = false,
                           .contextMeterOn = true,
                           .kvCacheQ8 = true,
                           .mtpEnabled = true},
                          nullptr, nullptr, nullptr);
    // Removed after construction, so the empty list checked below comes from a later read of the
    // folder.
    fs::remove(models + "/alpha.gguf");
    fs::remove(models + "/beta.gguf");
    EXPECT_EQ(Run(dialog,
                  [&](SettingsDialogTestAccess& a) {
                      EXPECT_EQ(a.Providers(), "No AI providers configured");
                      a.Connections();
                      EXPECT_TRUE(dialog.IsModal());
                      a.Reset(); // hidden, but harmless
                      EXPECT_TRUE(a.ModelEntries().empty());
                      EXPECT_EQ(a.Status(), "No .gguf files found in: " + models);
                      EXPECT_EQ(a.FontValue(), "15pt");
                      EXPECT_EQ(a.Font()->SelectedValue(), 15) << "every size has its tick";
                      a.Ok();
                  }),
              wxID_OK);
    // Fatal on purpose, since the next lines index the first prompt.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].message, "Connection settings are not available. Restart Coralwing and try again.");
    EXPECT_EQ(prompts[0].title, "Connections");
    // With an empty model path and no entries to select, OK still reports no change.
    EXPECT_FALSE(dialog.ModelChanged());
    EXPECT_FALSE(dialog.ChatFontSizeChanged());
}

} // namespace
