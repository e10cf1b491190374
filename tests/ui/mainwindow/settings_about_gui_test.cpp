// The settings and About dialogs opened from a real window: a font change on a remote chat,
// a verified update that starts the installer and closes the window, and a walk through
// Settings, Connections and the provider editor that GTK has nothing critical to say about.
#include "ui/mainwindow/my_frame.h"

#include "app/app_folders.h"
#include "app/sha256.h"
#include "models/model_switcher.h"
#include "models/update_flow.h"
#include "models/update_installer.h"
#include "support/dialog_pump.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/stderr_capture.h"
#include "support/stub_http_server.h"
#include "support/update_server.h"
#include "support/window_fixture.h"
#include "ui/connections/endpoint_edit_access.h"
#include "ui/connections/endpoints_dialog.h"
#include "ui/connections/list_dialog.h"
#include "ui/connections/service_keys_dialog.h"
#include "ui/models/about_dialog.h"
#include "ui/models/settings_dialog.h"
#include "ui/widgets/scrolled_panel.h"
#include "ui/widgets/tick_slider.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listctrl.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

struct SettingsDialogTestAccess {
    SettingsDialog& d;
    void SlideFontToTheEnd() {
        TickSlider* s = d.m_fontSlider;
        for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
            wxMouseEvent e(type);
            e.SetEventObject(s);
            e.m_x = s->GetClientSize().x - 16;
            e.m_y = 16;
            s->GetEventHandler()->ProcessEvent(e);
        }
    }
    std::string SelectedEntry() const { return d.m_modelChoice->GetStringSelection().utf8_string(); }
    void Ok() { Click(d.m_okButton); }
    void ClickManageConnections() { Click(d.m_manageConnectionsButton); }
    void ScrollThrough(int pauseMs) { cw_test::ScrollThrough(d.m_scroll, pauseMs); }
    static void Click(wxButton* b) {
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->ProcessWindowEvent(click);
    }
};

struct EndpointsDialogTestAccess {
    EndpointsDialog& d;
    void ClickAdd() { EndpointEditDialogTestAccess::Click(d.m_parts.add); }
    void ClickServiceKeys() { EndpointEditDialogTestAccess::Click(d.m_serviceKeysButton); }
    long Count() const { return d.m_parts.list->GetItemCount(); }
    void Select(long row) {
        d.m_parts.list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        UpdateListDialogButtons(d.m_parts);
    }
    void ClickEdit() { EndpointEditDialogTestAccess::Click(d.m_parts.edit); }
};

struct ServiceKeysTestAccess {
    ConnectionsDialog& d;
    void ClickAdd() { EndpointEditDialogTestAccess::Click(d.m_parts.add); }
};

struct AboutDialogTestAccess {
    CwAboutDialog& d;
    void ClickPrimary() { SettingsDialogTestAccess::Click(d.m_primaryButton); }
};

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;

using cw_test::WhenModal;

class SettingsAndAboutTest : public cw_test::WindowTest {};

TEST_F(SettingsAndAboutTest, AFontChangeOnARemoteChatStartsNoLocalServer) {
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    cw_test::Spit(GetDefaultModelsFolder() + "/local-model.gguf", "GGUF");
    MyFrame* frame = NewFrame();
    const std::string remote = frame->GetModelSwitcher()->EffectiveModelId();
    ASSERT_EQ(remote.find(".gguf"), std::string::npos) << remote;

    WhenModal<SettingsDialog>([](SettingsDialog& d) {
        SettingsDialogTestAccess a{d};
        EXPECT_EQ(a.SelectedEntry(), "local-model  (4 B)");
        a.SlideFontToTheEnd();
        a.Ok();
    });
    frame->OnSettings();
    PumpWindowsFor(200);

    EXPECT_EQ(app.chat_font_size, 24);
    EXPECT_NE(cw_test::TranscriptText(frame).find("Font size set to 24pt."), std::string::npos)
        << cw_test::TranscriptText(frame);
    EXPECT_EQ(frame->GetModelSwitcher()->EffectiveModelId(), remote);
    EXPECT_TRUE(service->GetServer()->ModelPath().empty()) << "no llama-server was started";
    EXPECT_EQ(service->GetServer()->ProcessGroup(), 0);
}

TEST_F(SettingsAndAboutTest, AVerifiedUpdateStartsTheInstallerAndClosesTheWindow) {
    const std::string tmp = cw_test::UseTestTempFolder();
    const std::string record = tmp + "/installer-args.txt";
    const std::string script =
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".part' && mv '" +
        record + ".part' '" + record + "'\n";
    std::mutex mutex;
    std::string manifest;
    cw_test::UpdateServer updates([&](const cw_test::StubRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        if (r.target == "/version.json")
            return cw_test::Reply(200, "application/json", manifest);
        return cw_test::Reply(200, "application/octet-stream", script);
    });
    ASSERT_TRUE(updates.Ok()) << updates.Error();
    manifest = "{\"version\": \"99.0\", \"installer_url\": \"" + updates.Url("/setup") +
               "\", \"sha256\": \"" + Sha256Hex(script) + "\"}";

    MyFrame* frame = NewFrame();
    WhenModal<CwAboutDialog>([](CwAboutDialog& d) {
        ASSERT_TRUE(PumpWindowsUntil([&] { return d.State() == CwAboutDialog::UpdateState::UpdateAvailable; },
                                     15000));
        AboutDialogTestAccess{d}.ClickPrimary();
        PumpWindowsUntil([&] { return !d.IsModal(); }, 15000);
    });
    frame->OnAbout();
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame) || !frame->IsShown()) << "the window closes";
    std::erase(frames, frame);
    ASSERT_TRUE(PumpWindowsUntil([&] { return fs::exists(record); }, 15000));
    EXPECT_EQ(cw_test::Slurp(record),
              "/SILENT\n/SP-\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/CWUPDATE=1\n"
              "/LOG=" +
                  UpdateInstaller::UpdateFolder() + "/install.log\n");
    UpdateWorkerThreads::Instance().JoinAll();
    unsetenv("TMPDIR");
}

// Settings, Connections, the provider editor (each provider, a local server the scan finds,
// the advanced pane, a narrower editor) and the service key form, as a user walks through
// them: GTK prints nothing critical on the way.
TEST_F(SettingsAndAboutTest, SettingsConnectionsAndTheProviderEditorPrintNoGtkCriticals) {
    cw_test::QuietProviders quiet;
    cw_test::StubHttpServer local([](const cw_test::StubRequest& r) {
        if (r.target == "/v1/models")
            return cw_test::Reply(200, "application/json", R"({"data":[{"id":"tiny","owned_by":"llamacpp"}]})");
        return cw_test::Reply(200, "application/json", R"({"default_generation_settings":{"n_ctx":16384}})");
    });
    cw_discovery_testing::SetScanPorts({local.Port()});
    using Auth = EndpointStore::AuthScheme;
    for (const auto& [id, auth] : {std::pair<std::string, Auth>{"keyed", Auth::Bearer}, {"open", Auth::None},
                                   {"plan", Auth::ChatGpt}}) {
        EndpointStore::Endpoint e;
        e.id = id;
        e.display_name = id;
        e.base_url = quiet.SilentBaseUrl();
        e.auth_scheme = auth;
        e.models.push_back({"m", "M"});
        app.GetEndpointStore()->Upsert(e);
    }
    MyFrame* frame = NewFrame();

    cw_test::StderrCapture capture;
    bool walked = false;
    // Each script waits for its dialog as soon as it is set, so nothing pumps between setting
    // it and the click that opens the dialog.
    WhenModal<SettingsDialog>([&](SettingsDialog& settings) {
        SettingsDialogTestAccess access{settings};
        settings.SetSize(settings.GetSize().x, settings.GetMinSize().y);
        PumpWindowsFor(100);
        access.ScrollThrough(5);
        WhenModal<EndpointsDialog>([&](EndpointsDialog& connections) {
            WhenModal<EndpointEditDialog>([&](EndpointEditDialog& editor) {
                EndpointEditDialogTestAccess a{editor};
                EXPECT_TRUE(PumpWindowsUntil([&] { return !a.ScanResults().empty() && !a.Fetching(); }, 10000));
                a.ExpandAdvanced();
                // Each provider shows and hides other sections; the pane scrolls through them.
                for (size_t i = 0; i < a.ProviderButtons().size(); ++i) {
                    a.ClickProvider(i);
                    PumpWindowsFor(100);
                    a.ScrollLeftPaneThrough(5);
                }
                editor.SetSize(editor.GetSize() - wxSize(200, 120));
                PumpWindowsFor(100);
                a.ScrollLeftPaneThrough(5);
                walked = true;
            });
            EndpointsDialogTestAccess{connections}.ClickAdd();
            // Each stored connection in the editor: a key, none, a ChatGPT plan.
            EndpointsDialogTestAccess list{connections};
            for (long row = 0; row < list.Count(); ++row) {
                WhenModal<EndpointEditDialog>([&](EndpointEditDialog& editor) {
                    EndpointEditDialogTestAccess a{editor};
                    a.ExpandAdvanced();
                    PumpWindowsFor(100);
                    a.ScrollLeftPaneThrough(5);
                });
                list.Select(row);
                list.ClickEdit();
            }
            WhenModal<ConnectionsDialog>([&](ConnectionsDialog& keys) {
                // The key form: the modal dialog with the literal-value choice.
                wxTheApp->CallAfter([] {
                    wxDialog* form = nullptr;
                    PumpWindowsUntil(
                        [&] {
                            for (wxWindow* w : wxTopLevelWindows)
                                if (auto* d = dynamic_cast<wxDialog*>(w);
                                    d && d->IsModal() && wxWindow::FindWindowByName("cw_key_literal", d))
                                    form = d;
                            return form != nullptr;
                        },
                        3000);
                    PumpWindowsFor(150);
                    if (form) form->EndModal(wxID_CANCEL);
                });
                ServiceKeysTestAccess{keys}.ClickAdd();
            });
            EndpointsDialogTestAccess{connections}.ClickServiceKeys();
        });
        access.ClickManageConnections();
    });
    frame->OnSettings();
    PumpWindowsFor(100);
    const std::string printed = capture.Stop();
    EXPECT_TRUE(walked);
    EXPECT_EQ(cw_test::CountLinesWith(printed, "Gtk-CRITICAL"), 0) << printed;
}

} // namespace
