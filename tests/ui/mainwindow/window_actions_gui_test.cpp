// The window's actions in a real window under Xvfb: the settings record applied, the update
// install refused while another window works, New Chat, and "/bench" on the stand-in
// llama-server.
#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "mainwindow/window_actions.h"
#include "models/settings_result.h"
#include "ui/mainwindow/send_controller.h"
#include "support/gguf_writer.h"
#include "support/window_fixture.h"
#include "tools/process/cmd_runner.h"
#include "ui/mainwindow/activity_strip.h"
#include "ui/mainwindow/composer_controller.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/settings_controller.h"
#include "ui/mainwindow/update_controller.h"
#include "ui/mainwindow/context_hud.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;

// These tests use whole windows sharing the fixture's `app` and `service`. What one window does to
// the settings or the model is therefore seen by the others, which the tests with two windows rely
// on.
class WindowActionsTest : public cw_test::WindowTest {
protected:
    static bool Shows(MyFrame* frame, const std::string& text) {
        return cw_test::TranscriptText(frame).find(text) != std::string::npos;
    }
    static long StoredSetting(const char* key) {
        long value = -1;
        // Opened anew at each call, so the value comes from the settings store and not from `app`.
        // A key never written gives -1, which no test expects, so a missing write fails.
        SettingsConfig config = OpenSettingsConfig();
        config->Read(key, &value, -1L);
        return value;
    }
    // A tiny model file loaded by the stand-in llama-server; true once it is ready.
    bool LoadStandInModel() {
        const std::string model = GetDefaultModelsFolder() + "/tiny-q4_k_m.gguf";
        cw_test::GgufWriter().U32("llama.block_count", 2).Trailer(std::string(32, '\0')).WriteTo(model);
        service->GetServer()->SetStopGraceMs(3000);
        LocalServerOptions options;
        // A free port for each load, so a server still going down cannot get in the way of the
        // next one.
        options.port = cw_test::FreeLoopbackPort();
        // A refused request returns false at once, without the wait; a server not ready within 20
        // seconds gives false too.
        return service->RequestLocalModel(model, options) &&
               PumpWindowsUntil([&] { return service->IsReady(); }, 20000);
    }
};

} // namespace

TEST_F(WindowActionsTest, ContextLengthIsClampedAndStored) {
    MyFrame* frame = NewFrame();
    // 1000 is raised to the lower limit 4096, 300000 is cut to the upper limit 262144, and 32768
    // lies between them and stays. It comes last, so the "32k" looked for below, 32768 / 1024, is
    // the value left in force.
    const struct { int chosen, stored; } cases[] = {{1000, 4096}, {300000, 262144}, {32768, 32768}};
    for (const auto& c : cases) {
        // Read again in each round, because the round before has changed `app`.
        SettingsResult result = cw_test::SettingsAsTheyAre(app);
        result.contextLength = c.chosen;
        result.contextLengthChanged = true;
        frame->GetSettings()->ApplySettingsResult(result);
        EXPECT_EQ(app.context_length, c.stored) << c.chosen;
        EXPECT_EQ(StoredSetting("ContextLength"), c.stored) << c.chosen;
    }
    // Nothing is loaded: the new value waits for the next load.
    EXPECT_TRUE(Shows(frame, "Reloading with 32k context"));
    EXPECT_TRUE(Shows(frame, "Local server settings will apply the next time a local model is loaded."));
}

TEST_F(WindowActionsTest, ThemeChangeAloneSaysSoAndRepaints) {
    MyFrame* frame = NewFrame();
    const std::string theme = app.theme.name == "light" ? "dark" : "light";
    SettingsResult result = cw_test::SettingsAsTheyAre(app);
    result.themeId = theme;
    result.themeChanged = true;
    frame->GetSettings()->ApplySettingsResult(result);
    EXPECT_EQ(app.theme.name, theme);
    // The input box has to carry the new theme's colour, which shows that the change reached the
    // widgets and not just the record.
    EXPECT_EQ(frame->GetInput()->GetBackgroundColour(), app.theme.input_bg);
    EXPECT_TRUE(Shows(frame, "Theme changed to " + theme + "."));
    // A theme has no bearing on the server, so no reload may be announced.
    EXPECT_FALSE(Shows(frame, "Reloading"));
}

TEST_F(WindowActionsTest, ServerChangeDeclinedWhileAnotherWindowGeneratesKeepsItsValue) {
    MyFrame* frame = NewFrame();
    MyFrame* other = NewFrame();
    std::string asked;
    ModelWindowHooks hooks;
    // Takes the place of the question to the user: it notes the text and answers no. It refers to
    // the local `asked`, so it may run only while this test does.
    hooks.confirmSwitch = [&](const std::string& question) {
        asked = question;
        return false;
    };
    frame->SetModelWindowHooksForTesting(hooks);
    // The busy window is the other one. The window that applies the settings is idle, so the
    // question can only be about its neighbour.
    other->GetComposer()->SetBusy(true);

    const bool kv = app.kv_cache_q8;
    const std::string theme = app.theme.name == "light" ? "dark" : "light";
    SettingsResult result = cw_test::SettingsAsTheyAre(app);
    // The opposite of the present value, so a change that slipped through would show. The theme
    // goes into the same record to see that declining one half leaves the other half in effect.
    result.kvCacheQ8 = !kv;
    result.kvCacheChanged = true;
    result.themeId = theme;
    result.themeChanged = true;
    frame->GetSettings()->ApplySettingsResult(result);

    EXPECT_EQ(asked, kAnotherWindowGeneratingQuestion);
    EXPECT_EQ(app.kv_cache_q8, kv);
    EXPECT_TRUE(Shows(frame, "Model/server changes were not applied"));
    EXPECT_FALSE(Shows(frame, "Reloading"));
    EXPECT_EQ(app.theme.name, theme) << "the look still changes";
    // Nothing is really generating, so nothing else would ever clear this flag.
    other->GetComposer()->SetBusy(false);
}

TEST_F(WindowActionsTest, UpdateIsNotInstalledWhileAnotherWindowWorks) {
    MyFrame* frame = NewFrame();
    MyFrame* other = NewFrame();
    EXPECT_TRUE(frame->GetUpdate()->UpdateBlockReason().empty());
    other->GetComposer()->SetBusy(true);
    // The asking window is idle itself; the reason comes from looking at the other windows too.
    EXPECT_EQ(frame->GetUpdate()->UpdateBlockReason(), kUpdateBlockedByChat);
    frame->GetUpdate()->InstallUpdate("/nonexistent/installer");
    EXPECT_TRUE(Shows(frame, std::string("Update not installed: ") + kUpdateBlockedByChat +
                                 " Open About to try again."));
    EXPECT_TRUE(other->IsShown()) << "no window was asked to close";
    other->GetComposer()->SetBusy(false);
}

TEST_F(WindowActionsTest, NewChatRefusesWhileBusyAndOtherwiseStartsAfresh) {
    MyFrame* frame = NewFrame();
    frame->GetChatHistory()->AddUserMessage("hello", "", {});
    frame->GetComposer()->SetBusy(true);
    frame->GetNewChat()->OnNewChat();
    // Still one message: the busy check comes before the history is cleared.
    EXPECT_EQ(frame->GetChatHistory()->m_messages.size(), 1u);
    frame->GetComposer()->SetBusy(false);

    // Set to the opposite of the window's present mode, so the new chat visibly has to take the
    // default over and cannot pass by leaving the mode alone.
    app.agent_default_on = !frame->AgentMode();
    frame->GetNewChat()->OnNewChat();
    EXPECT_TRUE(frame->GetChatHistory()->m_messages.empty());
    EXPECT_EQ(frame->AgentMode(), app.agent_default_on);
    // The prewarm is put on a timer and has not run yet when OnNewChat returns.
    EXPECT_TRUE(frame->IsDelayedActionTimerRunning()) << "the new chat is prewarmed";
}

TEST_F(WindowActionsTest, BenchRunsOnTheLocalServerSavesItsResultsAndStops) {
    cw_test::FakeLlamaControl fake;
    fake.Set("chat_delay_ms", "400"); // long enough to stop a run midway
    MyFrame* frame = NewFrame();
    ASSERT_TRUE(LoadStandInModel());
    // Goes through the input box and Send, so the recognition of "/bench" is tested along with the
    // run.
    const auto command = [&](const std::string& text) {
        frame->GetInput()->SetValue(text);
        frame->GetSend()->OnSend();
    };

    // A wrong option is answered with the usage text and starts nothing.
    command("/bench 1000");
    EXPECT_TRUE(Shows(frame, "Unknown option \"1000\".\n" + BenchUsageText()))
        << cw_test::TranscriptText(frame);

    command("/bench 2");
    // Checked without pumping events: Send returns while the runs are still going, and the window
    // is busy from that moment.
    EXPECT_TRUE(frame->IsBusy());
    // The middle dot written as its UTF-8 bytes, to match the transcript text.
    const std::string dot = "\xC2\xB7";
    EXPECT_TRUE(Shows(frame, " " + dot + " 2 runs " + dot + " ~540-token prompt " + dot +
                                 " 128-token generation " + dot + " run 1 cold. Press Stop to cancel."))
        << cw_test::TranscriptText(frame);
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 30000)) << cw_test::TranscriptText(frame);
    // One copy of the transcript, taken after the runs, so the positions found below all refer to
    // the same string.
    const std::string shown = cw_test::TranscriptText(frame);
    EXPECT_NE(shown.find("run 1/2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("run 2/2"), std::string::npos) << shown;
    const size_t saved = shown.find("Saved: ");
    ASSERT_NE(saved, std::string::npos) << shown;
    // 7 is the length of "Saved: ". With the label at 10 and the line end at 30, the path starts
    // at 17 and has 30 - 10 - 7 = 13 characters.
    const std::string path = shown.substr(saved + 7, shown.find('\n', saved) - saved - 7);
    // rfind with position 0 matches only at the very start, so the file has to lie in that folder.
    EXPECT_EQ(path.rfind(GetUserRoot() + "/Shared/Benchmarks/", 0), 0u) << path;
    EXPECT_TRUE(fs::exists(fs::u8path(path))) << path;
    EXPECT_TRUE(frame->GetSendButton()->IsShown());

    command("/bench 3");
    ASSERT_TRUE(frame->IsBusy());
    // Shorter than the 400 ms set above for a chat reply, so the stop falls into the middle of a
    // run.
    PumpWindowsFor(100);
    frame->GetSend()->OnStop();
    EXPECT_TRUE(Shows(frame, "Stopped by user."));
    // No events are pumped after OnStop: the window has to be idle and show Send again by the time
    // the call returns.
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(frame->GetSendButton()->IsShown());
    EXPECT_FALSE(frame->GetStopButton()->IsShown());
    command("/bench stop");
    EXPECT_TRUE(Shows(frame, "No benchmark is running."));
}

TEST_F(WindowActionsTest, PopupFollowsTheWindowAndItsIconizing) {
    MyFrame* frame = NewFrame();
    // A known starting point; the distance at the end is measured from it.
    frame->Move(50, 50);
    PumpWindowsFor(50);
    frame->GetContextStats()->ToggleContextHud();
    ContextHud* hud = frame->GetContextStats()->GetContextHud();
    ASSERT_NE(hud, nullptr);
    PumpWindowsFor(50);
    const wxPoint before = hud->GetPosition();
    frame->Move(250, 150);
    ASSERT_TRUE(PumpWindowsUntil([&] { return hud->GetPosition() != before; }, 3000));
    // Popup and window must have moved by the same amount. The window's real position is used, not
    // the 250, 150 asked for, so the check holds even if it was placed elsewhere.
    EXPECT_EQ(hud->GetPosition() - before, frame->GetPosition() - wxPoint(50, 50));

    wxIconizeEvent iconized(frame->GetId(), true);
    iconized.SetEventObject(frame);
    // Handled before the call returns, so the hiding can be checked at once. The events are made
    // by hand and the window itself is not iconized.
    frame->ProcessWindowEvent(iconized);
    EXPECT_FALSE(hud->IsShown());
    wxIconizeEvent restored(frame->GetId(), false);
    restored.SetEventObject(frame);
    frame->ProcessWindowEvent(restored);
    EXPECT_FALSE(hud->IsShown()) << "shown again once the restore has been handled";
    EXPECT_TRUE(PumpWindowsUntil([&] { return hud->IsShown(); }, 1000));
}

TEST_F(WindowActionsTest, PowerShellProgressFillsTheActivityStrip) {
    MyFrame* frame = NewFrame();
    ActivityStrip* strip = frame->GetActivityStrip();
    // The strip is started first, as it is while a command runs, so that the progress has a
    // running display to go into.
    strip->Start("Running powershell", 300, false);
    auto* progress = new wxCommandEvent(EVT_POWERSHELL_PROGRESS);
    progress->SetString(wxString::FromUTF8("45.5% done"));
    // wxQueueEvent takes ownership of the event, which is why it is made with new and not deleted
    // here.
    wxQueueEvent(static_cast<wxWindow*>(frame), progress);
    PumpWindowsFor(30);
    // The gauge holds whole numbers, so 45.5 is rounded up to 46; the label keeps the text as it
    // came.
    EXPECT_EQ(strip->Gauge()->GetValue(), 46);
    EXPECT_NE(strip->Label()->GetLabel().utf8_string().find("45.5% done"), std::string::npos);
    strip->Stop();
}

TEST_F(WindowActionsTest, StripEjectUnloadsTheModelOrSaysWhyNot) {
    MyFrame* frame = NewFrame();
    ProjectStatusStrip* strip = frame->GetProjectStrip();
    // Calls what the strip's eject would call, without a click. With no model it must answer with
    // a message and not stay silent.
    strip->m_callbacks.ejectModel();
    EXPECT_TRUE(Shows(frame, "No local model is loaded."));

    cw_test::FakeLlamaControl fake;
    ASSERT_TRUE(LoadStandInModel());
    strip->m_callbacks.ejectModel();
    EXPECT_TRUE(Shows(frame, "Model unloaded. It reloads when you send your next message."));
    EXPECT_FALSE(service->IsReady());
}

TEST_F(WindowActionsTest, OnlyTheThreeApprovalAnswersReachTheWindow) {
    MyFrame* frame = NewFrame();
    ChatDisplay* display = frame->GetChatDisplay();
    // A number from outside the expected answers, forced into the enum by the cast, to test what
    // the window does with it.
    display->onApprovalChoice(static_cast<ChatDisplay::ApprovalChoice>(7));
    // Has to be checked before Deny is sent: the transcript keeps its text, and Deny brings this
    // very message.
    EXPECT_FALSE(Shows(frame, "No approval is pending.")) << "an unknown answer does nothing";
    display->onApprovalChoice(ChatDisplay::ApprovalChoice::Deny);
    EXPECT_TRUE(Shows(frame, "No approval is pending."));
}
