// The settings and About dialogs opened from a real window: a font change on a remote chat,
// a verified update that starts the installer and closes the window, and a walk through
// Settings, Connections and the provider editor that GTK has nothing critical to say about.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/settings_controller.h"
#include "ui/mainwindow/update_controller.h"

#include "app/app_folders.h"
#include "app/fonts.h"
#include "app/sha256.h"
#include "conversation/chat_history.h"
#include "models/settings_result.h"
#include "models/model_switcher.h"
#include "models/update_flow.h"
#include "models/update_installer.h"
#include "runtime/local_server.h"
#include "runtime/model_service.h"
#include "support/dialog_pump.h"
#include "support/fake_llama.h"
#include "support/gguf_writer.h"
#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/screenshot.h"
#include "support/stderr_capture.h"
#include "support/stub_http_server.h"
#include "support/update_server.h"
#include "support/window_fixture.h"
#include "ui/connections/endpoint_edit_access.h"
#include "ui/connections/endpoints_dialog.h"
#include "ui/connections/list_dialog.h"
#include "ui/connections/service_keys_dialog.h"
#include "ui/models/about_dialog.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/models/settings_dialog.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"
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
    void ClickFontTick(int value) {
        TickSlider* s = d.m_fontSlider;
        const auto& values = s->Values();
        const int n = int(values.size());
        const int index = int(std::find(values.begin(), values.end(), value) - values.begin());
        const int span = std::max(s->GetClientSize().x - 32, 1);
        for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
            wxMouseEvent e(type);
            e.SetEventObject(s);
            e.m_x = 16 + index * span / std::max(n - 1, 1);
            e.m_y = 16;
            s->GetEventHandler()->ProcessEvent(e);
        }
    }
    int FontKnob() const { return d.m_fontSlider->SelectedValue(); }
    void ScrollToTheEnd() { d.m_scroll->Scroll(0, 100000); }
    wxStaticText* FontValue() const { return d.m_fontValue; }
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
    frame->GetSettings()->OnSettings();
    PumpWindowsFor(200);

    EXPECT_EQ(app.chat_font_size, 24);
    EXPECT_NE(cw_test::TranscriptText(frame).find("Font size set to 24pt."), std::string::npos)
        << cw_test::TranscriptText(frame);
    EXPECT_EQ(frame->GetModelSwitcher()->EffectiveModelId(), remote);
    EXPECT_TRUE(service->GetServer()->ModelPath().empty()) << "no llama-server was started";
    EXPECT_EQ(service->GetServer()->ProcessGroup(), 0);
}

// Nothing set as the model yet and one file in the models folder: the list shows that file,
// and OK loads it (the model shown is the one accepted), writing it to the settings.
TEST_F(SettingsAndAboutTest, OkWithNoModelSetLoadsTheModelTheListShows) {
    cw_test::FakeLlamaControl fake;
    service->SetLocalServerPortForTesting(cw_test::FreeLoopbackPort());
    service->GetServer()->SetStopGraceMs(3000);
    const std::string model = GetDefaultModelsFolder() + "/tiny.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    app.model.clear();
    MyFrame* frame = NewFrame();
    ASSERT_EQ(frame->GetModelSwitcher()->EffectiveModelId(), "");

    WhenModal<SettingsDialog>([](SettingsDialog& d) {
        SettingsDialogTestAccess a{d};
        EXPECT_EQ(a.SelectedEntry().rfind("tiny  (", 0), 0u) << a.SelectedEntry();
        a.Ok();
    });
    frame->GetSettings()->OnSettings();
    ASSERT_TRUE(PumpWindowsUntil([&] { return service->IsReady() || service->GetState() == MODEL_STATE_FAILED; },
                                 30000))
        << cw_test::TranscriptText(frame);

    EXPECT_EQ(service->GetState(), MODEL_STATE_READY) << cw_test::TranscriptText(frame);
    EXPECT_EQ(service->GetServer()->ModelPath(), model);
    EXPECT_EQ(frame->GetModelSwitcher()->EffectiveModelId(), model);
    EXPECT_EQ(app.model, model);
    EXPECT_NE(cw_test::Slurp(GetSettingsFilePath()).find("Model=" + model + "\n"), std::string::npos)
        << cw_test::Slurp(GetSettingsFilePath());
}

// The plain case beside it: a listed model as the conversation's, OK untouched loads nothing.
TEST_F(SettingsAndAboutTest, OkUntouchedOnTheListedModelLoadsNothing) {
    const std::string model = GetDefaultModelsFolder() + "/tiny.gguf";
    cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
    app.model = model;
    MyFrame* frame = NewFrame();
    WhenModal<SettingsDialog>([](SettingsDialog& d) { SettingsDialogTestAccess{d}.Ok(); });
    frame->GetSettings()->OnSettings();
    PumpWindowsFor(200);
    EXPECT_EQ(service->GetState(), MODEL_STATE_NONE);
    EXPECT_TRUE(service->GetServer()->ModelPath().empty());
}

using cw_test::CountOf;
using cw_test::SettingsAsTheyAre;

// The font of the text at a position of the transcript, as drawn.
wxRichTextAttr StyleAt(ChatDisplayCtrl* ctrl, const std::string& text) {
    const long at = ctrl->GetValue().Find(wxString::FromUTF8(text));
    wxRichTextAttr attr;
    EXPECT_GE(at, 0) << text;
    ctrl->GetStyle(at + 1, attr);
    return attr;
}

// The transcript and the composer take the chat font: the fixed-pitch face at the chosen
// size, at start and on change, so the boxes drawn with box-drawing characters line up. A
// code box never gets wider than the transcript: at 24 pt beside the sidebar, in the
// narrowest window, every row of it is one line and long code lines wrap inside it.
TEST_F(SettingsAndAboutTest, TheChatFontIsTheFixedPitchFaceAndCodeBoxesFitTheTranscript) {
    app.chat_font_size = 20;
    MyFrame* frame = NewFrame();
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    const wxString mono = wxString::FromUTF8(CwFontFaceName("Cascadia Code"));
    const auto chatFontAt = [&](int size) {
        for (wxWindow* window : {static_cast<wxWindow*>(ctrl), static_cast<wxWindow*>(frame->GetInput())}) {
            const wxFont font = window->GetFont();
            EXPECT_EQ(font.GetPointSize(), size);
            EXPECT_EQ(font.GetFaceName(), mono);
            EXPECT_EQ(font.GetFamily(), wxFONTFAMILY_TELETYPE);
            EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
            EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
        }
        EXPECT_EQ(ctrl->GetBasicStyle().GetFontSize(), size);
        EXPECT_EQ(ctrl->GetBasicStyle().GetFontFaceName(), mono);
    };
    chatFontAt(20);

    ChatHistory* history = frame->GetChatHistory();
    history->AddUserMessage("Show me a loop.", "", {});
    history->AddAssistantMessage("Here is one:\n\n```python\nfor i in range(3):\n    print(i)\n# " +
                                     std::string(90, 'x') + "\n```\nIt prints three lines.",
                                 "tiny");
    frame->GetConversations()->RedrawConversation();
    PumpWindowsFor(50);
    const auto written = [&](int size) {
        const wxRichTextAttr body = StyleAt(ctrl, "It prints");
        EXPECT_EQ(body.GetFontSize(), size);
        const wxRichTextAttr code = StyleAt(ctrl, "print(i)");
        EXPECT_EQ(code.GetFontFaceName(), mono);
        // Every row of the code box is one line of the laid-out transcript.
        ctrl->LayoutContent();
        const wxString value = ctrl->GetValue();
        const long top = value.Find(wxString::FromUTF8("\xE2\x95\xAD"));
        const long bottom = value.Find(wxString::FromUTF8("\xE2\x95\xAF"));
        ASSERT_GE(top, 0);
        ASSERT_GT(bottom, top);
        // Rows of the box may share a paragraph: each must still be one laid-out line.
        int rows = 1;
        for (long at = top; at < bottom; ++at)
            if (value[size_t(at)] == '\n') ++rows;
        int lines = 0;
        for (long at = top; at <= bottom; ++at) {
            wxRichTextParagraph* para = ctrl->GetFocusObject()->GetParagraphAtPosition(at);
            ASSERT_NE(para, nullptr);
            for (const wxRichTextLine* line : para->GetLines()) {
                const wxRichTextRange range = line->GetAbsoluteRange();
                if (range.GetEnd() >= top && range.GetStart() <= bottom) ++lines;
            }
            at = para->GetRange().GetEnd();
        }
        EXPECT_EQ(lines, rows) << "each row of the box is one line at " << size << " pt";
        EXPECT_GE(rows, 7) << "the long line wraps inside the box";
    };
    written(20);

    SettingsResult font = SettingsAsTheyAre(app);
    font.fontSizeChanged = true;
    font.fontSize = 24;
    frame->GetSettings()->ApplySettingsResult(font);
    PumpWindowsFor(50);
    chatFontAt(24);
    written(24);
    EXPECT_EQ(CountOf(cw_test::TranscriptText(frame), "It prints three lines."), 1u);
    cw_test::Screenshot("chat_font_24pt_dark");

    // The narrowest window with the sidebar open.
    if (!frame->GetSidebar()->m_root->IsShown())
        frame->OnSidebarToggle();
    frame->SetClientSize(frame->GetMinClientSize());
    PumpWindowsFor(100);
    frame->GetConversations()->RedrawConversation();
    PumpWindowsFor(50);
    written(24);
    cw_test::Screenshot("chat_font_24pt_sidebar_narrow");

    // The smallest size gives the code box its fewest columns; the default sits on its tick.
    for (const int size : {10, 15}) {
        font.fontSize = size;
        frame->GetSettings()->ApplySettingsResult(font);
        PumpWindowsFor(50);
        chatFontAt(size);
        written(size);
        cw_test::Screenshot("chat_font_" + std::to_string(size) + "pt_dark");
    }
    SettingsResult light = SettingsAsTheyAre(app);
    light.themeChanged = true;
    light.themeId = "light";
    frame->GetSettings()->ApplySettingsResult(light);
    PumpWindowsFor(50);
    written(15);
    cw_test::Screenshot("chat_font_15pt_light");
}

// A theme or font change draws the conversation again in place of the old drawing: one copy
// of each message, and a reader who scrolled up stays at the same part of it.
TEST_F(SettingsAndAboutTest, ThemeChangesRedrawTheConversationOnceInThePlaceTheReaderWas) {
    MyFrame* frame = NewFrame();
    ChatHistory* history = frame->GetChatHistory();
    for (int i = 0; i < 30; ++i) {
        history->AddUserMessage("Question " + std::to_string(i) + " of the long chat.", "", {});
        history->AddAssistantMessage("Answer " + std::to_string(i) + ".\n\nWith a second paragraph.", "tiny");
    }
    frame->GetConversations()->RedrawConversation();
    PumpWindowsFor(50);
    ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
    const auto share = [&] {
        int ppx = 0, ppy = 0, vx = 0, vy = 0, vw = 0, vh = 0, cw = 0, ch = 0;
        ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
        ctrl->GetViewStart(&vx, &vy);
        ctrl->GetVirtualSize(&vw, &vh);
        ctrl->GetClientSize(&cw, &ch);
        return vh > ch ? double(vy * std::max(ppy, 1)) / (vh - ch) : -1.0;
    };
    ASSERT_GT(share(), 0.9) << "a new drawing follows the end";
    int ppx = 0, ppy = 0;
    ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
    int vw = 0, vh = 0;
    ctrl->GetVirtualSize(&vw, &vh);
    ctrl->Scroll(0, vh / 3 / std::max(ppy, 1));
    frame->GetChatDisplay()->UpdateStickiness();
    const double before = share();
    ASSERT_GT(before, 0.1);
    ASSERT_LT(before, 0.8);

    for (const char* theme : {"light", "dark"}) {
        SettingsResult look = SettingsAsTheyAre(app);
        look.themeChanged = true;
        look.themeId = theme;
        frame->GetSettings()->ApplySettingsResult(look);
        PumpWindowsFor(50);
    }
    const std::string transcript = cw_test::TranscriptText(frame);
    for (int i : {0, 17, 29}) {
        EXPECT_EQ(CountOf(transcript, "Question " + std::to_string(i) + " of the long chat."), 1u) << i;
        EXPECT_EQ(CountOf(transcript, "Answer " + std::to_string(i) + "."), 1u) << i;
    }
    EXPECT_EQ(CountOf(transcript, "Theme changed to dark."), 1u) << transcript;
    EXPECT_NEAR(share(), before, 0.05);
}

// The font slider: every size has its tick (the default 15 too), and moving the knob keeps
// the section's title and value in view.
TEST_F(SettingsAndAboutTest, TheFontSliderShowsTheSizeItHoldsAndKeepsItsLabels) {
    MyFrame* frame = NewFrame();
    ASSERT_EQ(app.chat_font_size, 15);
    WhenModal<SettingsDialog>([](SettingsDialog& d) {
        SettingsDialogTestAccess a{d};
        EXPECT_EQ(a.FontKnob(), 15);
        EXPECT_EQ(a.FontValue()->GetLabel(), "15pt");
        wxWindow* title = wxWindow::FindWindowByLabel("Chat font size", &d);
        ASSERT_NE(title, nullptr);
        // The Appearance section is at the end: the user scrolls there first.
        a.ScrollToTheEnd();
        cw_test::PumpDialogUntil([] { return false; }, 50);
        const wxRect titleBefore = title->GetRect();
        const wxRect valueBefore = a.FontValue()->GetRect();
        a.ClickFontTick(21);
        EXPECT_EQ(a.FontKnob(), 21);
        EXPECT_EQ(a.FontValue()->GetLabel(), "21pt");
        EXPECT_EQ(title->GetRect(), titleBefore);
        EXPECT_EQ(a.FontValue()->GetRect().GetRight(), valueBefore.GetRight());
        EXPECT_EQ(a.FontValue()->GetRect().GetTop(), valueBefore.GetTop());
        EXPECT_GT(a.FontValue()->GetRect().GetWidth(), 0);
        cw_test::PumpDialogUntil([] { return false; }, 50);
        cw_test::Screenshot("settings_font_size");
        a.Ok();
    });
    frame->GetSettings()->OnSettings();
    PumpWindowsFor(100);
    EXPECT_EQ(app.chat_font_size, 21);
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
    frame->GetUpdate()->OnAbout();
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
    frame->GetSettings()->OnSettings();
    PumpWindowsFor(100);
    const std::string printed = capture.Stop();
    EXPECT_TRUE(walked);
    EXPECT_EQ(cw_test::CountLinesWith(printed, "Gtk-CRITICAL"), 0) << printed;
}

} // namespace

namespace {

// The height of one line of text in a composer-like control of that font, as the toolkit lays
// it out.
int LineHeightOf(wxWindow* parent, const wxFont& font) {
    auto* probe = new wxTextCtrl(parent, wxID_ANY, "Ag\nAg", wxDefaultPosition, wxSize(200, 200),
                                 wxBORDER_NONE | wxTE_MULTILINE);
    probe->SetFont(font);
    PumpWindowsFor(50);
    const int line = probe->PositionToCoords(3).y - probe->PositionToCoords(0).y;
    probe->Destroy();
    return line;
}

// The empty composer at the largest font is at least a line of that font tall (its
// placeholder "Message..." whole): at start, at start with a height the user dragged it to
// once, and after the font is raised in Settings.
TEST_F(SettingsAndAboutTest, TheEmptyComposerIsALineOfTheChatFontTall) {
    for (const char* road : {"start", "start with a dragged height", "raised in settings"}) {
        SCOPED_TRACE(road);
        app.chat_font_size = std::string(road) == "raised in settings" ? 12 : 24;
        if (std::string(road) == "start with a dragged height")
            app.SaveInputAreaHeight(200);
        MyFrame* frame = NewFrame();
        PumpWindowsFor(100);
        if (std::string(road) == "raised in settings") {
            WhenModal<SettingsDialog>([](SettingsDialog& d) {
                SettingsDialogTestAccess a{d};
                a.SlideFontToTheEnd();
                a.Ok();
            });
            frame->GetSettings()->OnSettings();
            PumpWindowsFor(200);
        }
        ASSERT_EQ(app.chat_font_size, 24);
        wxTextCtrl* input = frame->GetInput();
        ASSERT_TRUE(input->IsEmpty());
        EXPECT_EQ(input->GetFont().GetPointSize(), 24);
        const int line = LineHeightOf(frame, input->GetFont());
        ASSERT_GT(line, 30);
        EXPECT_GE(input->GetSize().y, line);
        EXPECT_GE(input->GetParent()->GetSize().y, line) << "the panel around it clips it";
        app.SaveInputAreaHeight(0);
    }
}

} // namespace
