// WindowActionsController on a bare frame standing in for the window: a look-only settings
// record reaches the window's font and theme, "/bench" answers without a model, and an update
// waits while the window is busy.
#include "ui/mainwindow/window_actions_controller.h"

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

// A single controller takes on settings, bench, update and new chat, with one set of services and
// one set of callbacks. The callbacks log into `calls` instead of acting, so the tests compare
// that list with the steps they expect.
class WindowActionsControllerTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        ctrl = new ChatDisplayCtrl(frame, wxID_ANY, wxEmptyString);
        display = std::make_unique<ChatDisplay>(ctrl);
        slot = &history;

        ContextStatsController::Services meter;
        meter.frame = frame;
        meter.meter = new wxStaticText(frame, wxID_ANY, "");
        meter.app = &app;
        // A pointer to the slot and not to the history: a controller follows it at each use.
        meter.historySlot = &slot;
        ContextStatsController::Callbacks meterCallbacks;
        meterCallbacks.window = &windowState;
        meterCallbacks.draftCharacters = [] { return int64_t{0}; };
        meterCallbacks.meterShownChanged = [] {};
        meterCallbacks.refreshProjectStrip = [] {};
        // Built first, because the actions controller below receives a plain pointer to it.
        stats = std::make_unique<ContextStatsController>(meter, std::move(meterCallbacks));

        WindowActionsController::Services services;
        services.frame = frame;
        services.app = &app;
        services.historySlot = &slot;
        services.display = display.get();
        services.contextStats = stats.get();
        WindowActionsController::Callbacks cb;
        // `windowState` is filled before the actions controller is built, though after `stats`
        // already holds its address. Setting `busy` in a test takes effect at the next call.
        windowState.isBusy = [this] { return busy; };
        // Only logged: `busy` does not change, so an action that makes the window busy shows up in
        // the list but does not block the ones after it.
        windowState.setBusy = [this](bool b) { calls.push_back(b ? "busy" : "idle"); };
        windowState.schedulePrewarm = [this](const std::string& reason) { calls.push_back("prewarm " + reason); };
        cb.window = &windowState;
        cb.focusComposer = [this] { calls.push_back("focus"); };
        cb.relayoutComposer = [this] { calls.push_back("relayout"); };
        cb.clearQueuedPrompt = [this] { calls.push_back("clear queued"); };
        // Clearing for a new chat and clearing for a settings change are separate callbacks with
        // separate words, so a mix-up would show in the list.
        cb.clearQueuedPromptAndSkillDesign = [this] { calls.push_back("clear queued and design"); };
        cb.applyAgentDefault = [this] { calls.push_back("agent default"); };
        cb.setStatusDotLit = [this](bool lit) { calls.push_back(lit ? "dot lit" : "dot dim"); };
        cb.resetToolProtocol = [this] { calls.push_back("protocol undecided"); };
        // No model anywhere: a bench cannot start, and the two answers below keep a model switch
        // from going through.
        cb.windowModelActive = [] { return false; };
        cb.conversationModelReady = [] { return false; };
        cb.confirmModelSwitch = [](const std::string&) { return false; };
        cb.applyChatFontSize = [this] { calls.push_back("font"); };
        cb.applyTheme = [this] { calls.push_back("theme"); };
        cb.modelLabel = [] { return std::string("Model"); };
        actions = std::make_unique<WindowActionsController>(services, std::move(cb));
    }
    void TearDown() override {
        // Taken down in the reverse of the order they were built in: the controller points to
        // `stats` and `display`, and the display writes to a control that dies with the frame.
        actions.reset();
        stats.reset();
        display.reset();
        frame->Destroy();
        cw_test::WindowTest::TearDown();
    }
    bool Shows(const std::string& text) const {
        // Compared as UTF-8, the encoding of the expected texts, and over everything shown since
        // the test began.
        return ctrl->GetValue().utf8_string().find(text) != std::string::npos;
    }

    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
    ChatHistory history;
    ChatHistory* slot = nullptr;
    // Lives in the fixture because the controllers keep its address; it has to stay put until
    // TearDown has reset them.
    ChatWindowState windowState;
    std::unique_ptr<ContextStatsController> stats;
    std::unique_ptr<WindowActionsController> actions;
    bool busy = false;
    std::vector<std::string> calls;
};

TEST_F(WindowActionsControllerTest, ALookOnlyRecordChangesTheFontAndThemeAndTouchesNoModel) {
    // Picks whichever of the two themes is not active, so that there is something to change.
    const std::string theme = app.theme.name == "light" ? "dark" : "light";
    SettingsResult result = cw_test::SettingsAsTheyAre(app);
    result.fontSize = app.chat_font_size + 2;
    // The changed flags go with the values; every other flag stays as the helper gave it.
    result.fontSizeChanged = true;
    result.themeId = theme;
    result.themeChanged = true;
    const int font = result.fontSize;
    actions->ApplySettingsResult(result);
    // Three entries and no more. A reload would add entries such as "protocol undecided" or a dot
    // change and fail the comparison.
    EXPECT_EQ(calls, (std::vector<std::string>{"font", "relayout", "theme"}));
    EXPECT_EQ(app.chat_font_size, font);
    EXPECT_EQ(app.theme.name, theme);
    EXPECT_TRUE(Shows("Theme and font size updated.")) << ctrl->GetValue().utf8_string();
}

TEST_F(WindowActionsControllerTest, BenchAnswersWithoutAModel) {
    const struct {
        const char* argument;
        std::string shown;
    } cases[] = {
        {"help", BenchUsageText()},
        {"stop", "No benchmark is running."},
        {"", "Load a model first, then run /bench."},
    };
    // One controller answers all three in turn, so an answer must not leave a state behind that
    // alters the next.
    for (const auto& c : cases) {
        actions->HandleBenchCommand(c.argument);
        EXPECT_TRUE(Shows(c.shown)) << c.argument;
    }
    EXPECT_FALSE(actions->IsBenchRunning());
    // Stopping without a run reports false and, as the next check shows, does not log an "idle"
    // either.
    EXPECT_FALSE(actions->StopBench());
    EXPECT_TRUE(calls.empty()) << "the window was never made busy";
}

TEST_F(WindowActionsControllerTest, AnUpdateWaitsWhileTheWindowIsBusy) {
    EXPECT_TRUE(actions->UpdateBlockReason().empty());
    // Nothing but this flag differs from the line above, so the reason that now appears comes from
    // it alone.
    busy = true;
    EXPECT_EQ(actions->UpdateBlockReason(), kUpdateBlockedByChat);
    // Refused with a notice in the transcript; the path is never a real installer, so nothing
    // could be started by mistake.
    actions->InstallUpdate("/nonexistent/installer");
    std::string notice = "Update not installed: ";
    notice += kUpdateBlockedByChat;
    notice += " Open About to try again.";
    EXPECT_TRUE(Shows(notice));

    // A busy window starts no new chat either.
    history.AddUserMessage("hello", "", {});
    actions->OnNewChat();
    // Neither the history nor the log has changed, so the refusal comes before any part of the
    // reset.
    EXPECT_EQ(history.m_messages.size(), 1u);
    EXPECT_TRUE(calls.empty());
}

} // namespace
