// The settings and About dialogs opened from a real window: a font change on a remote chat,
// and a verified update that starts the installer and closes the window.
#include "ui/mainwindow/my_frame.h"

#include "app/app_folders.h"
#include "app/sha256.h"
#include "models/model_switcher.h"
#include "models/update_flow.h"
#include "models/update_installer.h"
#include "support/dialog_pump.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/update_server.h"
#include "support/window_fixture.h"
#include "ui/models/about_dialog.h"
#include "ui/models/settings_dialog.h"
#include "ui/widgets/tick_slider.h"

#include <gtest/gtest.h>
#include <wx/button.h>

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
    static void Click(wxButton* b) {
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->ProcessWindowEvent(click);
    }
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

} // namespace
