// The window's action controllers on a bare frame standing in for the window: a look-only settings
// record reaches the window's font and theme, "/bench" answers without a model, and an update
// waits while the window is busy.
#include "ui/mainwindow/bench_command_controller.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/settings_controller.h"
#include "ui/mainwindow/update_controller.h"

#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "mainwindow/window_actions.h"
#include "models/settings_result.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/context_stats_controller.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/stattext.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The controllers share one frame, one `app`, one history slot, one display and one `windowState`.
// Every callback that would change the window only writes a word into `calls`, so a test can check
// which ones ran and in what order, and an empty list shows that nothing was touched.
class WindowActionControllersTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        ctrl = new ChatDisplayCtrl(frame, wxID_ANY, wxEmptyString);
        display = std::make_unique<ChatDisplay>(ctrl);
        // The controllers get the address of `slot`, not of the history, so they reach the history
        // through whatever it points to at the time.
        slot = &history;

        ContextStatsController::Services meter;
        meter.frame = frame;
        meter.meter = new wxStaticText(frame, wxID_ANY, "");
        meter.app = &app;
        meter.historySlot = &slot;
        ContextStatsController::Callbacks meterCallbacks;
        // Only the address is handed over. The functions in `windowState` are filled in further
        // down, so nothing may call them before then.
        meterCallbacks.window = &windowState;
        meterCallbacks.draftCharacters = [] { return int64_t{0}; };
        meterCallbacks.meterShownChanged = [] {};
        meterCallbacks.refreshProjectStrip = [] {};
        stats = std::make_unique<ContextStatsController>(meter, std::move(meterCallbacks));

        // Reads the flag at each call, so a test makes the window busy by setting `busy`. The
        // setBusy below only records and leaves the flag alone.
        windowState.isBusy = [this] { return busy; };
        windowState.setBusy = [this](bool b) { calls.push_back(b ? "busy" : "idle"); };
        windowState.schedulePrewarm = [this](const std::string& reason) {
            calls.push_back("prewarm " + reason);
        };

        NewChatController::Callbacks chat;
        chat.window = &windowState;
        chat.focusComposer = [this] { calls.push_back("focus"); };
        // Logged in other words than the settings controller's plain "clear queued", so the list
        // tells which of the two actions ran.
        chat.clearQueuedPromptAndSkillDesign = [this] { calls.push_back("clear queued and design"); };
        chat.applyAgentDefault = [this] { calls.push_back("agent default"); };
        NewChatController::Services chatServices;
        chatServices.frame = frame;
        chatServices.app = &app;
        chatServices.historySlot = &slot;
        chatServices.display = display.get();
        chatServices.contextStats = stats.get();
        newChat = std::make_unique<NewChatController>(chatServices, std::move(chat));

        SettingsController::Callbacks look;
        look.window = &windowState;
        look.focusComposer = [this] { calls.push_back("focus"); };
        look.relayoutComposer = [this] { calls.push_back("relayout"); };
        look.clearQueuedPrompt = [this] { calls.push_back("clear queued"); };
        look.setStatusDotLit = [this](bool lit) { calls.push_back(lit ? "dot lit" : "dot dim"); };
        look.resetToolProtocol = [this] { calls.push_back("protocol undecided"); };
        // With no model ready and every switch declined, a settings record that tried to touch the
        // model would not get through unnoticed.
        look.conversationModelReady = [] { return false; };
        look.confirmModelSwitch = [](const std::string&) { return false; };
        look.applyChatFontSize = [this] { calls.push_back("font"); };
        look.applyTheme = [this] { calls.push_back("theme"); };
        SettingsController::Services lookServices;
        lookServices.frame = frame;
        lookServices.app = &app;
        lookServices.historySlot = &slot;
        lookServices.display = display.get();
        lookServices.contextStats = stats.get();
        settings = std::make_unique<SettingsController>(lookServices, std::move(look));

        UpdateController::Callbacks install;
        install.window = &windowState;
        // No other windows exist here, so a reason to block an update can come only from this
        // window's own busy flag.
        install.otherWindows = [] { return std::vector<wxFrame*>(); };
        // Services is filled by position, so the values have to follow the order in which its
        // members are declared.
        update = std::make_unique<UpdateController>(
            UpdateController::Services{frame, &app, nullptr, display.get(), nullptr}, std::move(install));

        BenchCommandController::Callbacks run;
        run.window = &windowState;
        run.focusComposer = [this] { calls.push_back("focus"); };
        run.relayoutComposer = [this] { calls.push_back("relayout"); };
        // This answer leads "/bench" without an argument to ask for a model instead of starting a
        // run.
        run.windowModelActive = [] { return false; };
        run.modelLabel = [] { return std::string("Model"); };
        bench = std::make_unique<BenchCommandController>(
            BenchCommandController::Services{frame, nullptr, &slot, display.get(), nullptr}, std::move(run));
    }
    void TearDown() override {
        // The controllers hold plain pointers to `stats` and `display`, so they go first. The
        // display works on `ctrl`, a child of the frame, and so has to go before the frame is
        // destroyed.
        bench.reset();
        update.reset();
        settings.reset();
        newChat.reset();
        stats.reset();
        display.reset();
        frame->Destroy();
        cw_test::WindowTest::TearDown();
    }
    // Searches the whole transcript, so text from an earlier step of the same test counts as well.
    bool Shows(const std::string& text) const {
        return ctrl->GetValue().utf8_string().find(text) != std::string::npos;
    }

    // Owned by wxWidgets and ended with Destroy(), which takes its child `ctrl` along; neither is
    // ever deleted here.
    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
    // The history, the slot and `windowState` are declared before the controllers that point to
    // them. Members are destroyed in reverse order, so they outlive those controllers even without
    // TearDown.
    ChatHistory history;
    ChatHistory* slot = nullptr;
    ChatWindowState windowState;
    std::unique_ptr<ContextStatsController> stats;
    std::unique_ptr<NewChatController> newChat;
    std::unique_ptr<SettingsController> settings;
    std::unique_ptr<UpdateController> update;
    std::unique_ptr<BenchCommandController> bench;
    bool busy = false;
    std::vector<std::string> calls;
};

TEST_F(WindowActionControllersTest, ALookOnlyRecordChangesTheFontAndThemeAndTouchesNoModel) {
    // The theme that is not in use, so the change is a real one whichever theme the fixture starts
    // with.
    const std::string theme = app.theme.name == "light" ? "dark" : "light";
    // Starts from the current settings, so the font size and the theme are the only differences
    // the record carries.
    SettingsResult result = cw_test::SettingsAsTheyAre(app);
    result.fontSize = app.chat_font_size + 2;
    result.fontSizeChanged = true;
    result.themeId = theme;
    result.themeChanged = true;
    // Noted before the call; app.chat_font_size + 2 would give another number once the new size
    // has been applied.
    const int font = result.fontSize;
    settings->ApplySettingsResult(result);
    // The whole list is compared, order included. The composer is laid out again after the font
    // has changed, and no "busy", "dot" or "protocol undecided" entry may appear, since each of
    // those would mean the model side was reached.
    EXPECT_EQ(calls, (std::vector<std::string>{"font", "relayout", "theme"}));
    EXPECT_EQ(app.chat_font_size, font);
    EXPECT_EQ(app.theme.name, theme);
    EXPECT_TRUE(Shows("Theme and font size updated.")) << ctrl->GetValue().utf8_string();
}

TEST_F(WindowActionControllersTest, BenchAnswersWithoutAModel) {
    // The empty argument is a plain "/bench", the one case here that would start a run if a model
    // were there.
    const struct {
        const char* argument;
        std::string shown;
    } cases[] = {
        {"help", BenchUsageText()},
        {"stop", "No benchmark is running."},
        {"", "Load a model first, then run /bench."},
    };
    for (const auto& c : cases) {
        bench->HandleBenchCommand(c.argument);
        EXPECT_TRUE(Shows(c.shown)) << c.argument;
    }
    EXPECT_FALSE(bench->IsBenchRunning());
    // False means there was nothing to stop.
    EXPECT_FALSE(bench->StopBench());
    EXPECT_TRUE(calls.empty()) << "the window was never made busy";
}

TEST_F(WindowActionControllersTest, AnUpdateWaitsWhileTheWindowIsBusy) {
    // An empty reason means the update may go ahead.
    EXPECT_TRUE(update->UpdateBlockReason().empty());
    busy = true;
    EXPECT_EQ(update->UpdateBlockReason(), kUpdateBlockedByChat);
    // The busy flag has to be looked at before the installer: the notice below names the chat as
    // the reason, although the path does not exist either.
    update->InstallUpdate("/nonexistent/installer");
    std::string notice = "Update not installed: ";
    notice += kUpdateBlockedByChat;
    notice += " Open About to try again.";
    EXPECT_TRUE(Shows(notice));

    // A busy window starts no new chat either.
    history.AddUserMessage("hello", "", {});
    newChat->OnNewChat();
    // The message is still there, and the empty list below shows that the refusal came before the
    // queue was cleared or the agent default applied.
    EXPECT_EQ(history.m_messages.size(), 1u);
    EXPECT_TRUE(calls.empty());
}

} // namespace
