// ContextStatsController on a bare frame standing in for the window: the occupancy's estimate,
// the server's count and the draft; a reply's row in the conversation's statistics file and
// another window reading it back; the meter and the popup following their settings.
#include "ui/mainwindow/context_stats_controller.h"

#include "app/app_state.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "support/window_fixture.h"
#include "tools/tool_paths.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <memory>
#include <string>

namespace {

// Feeds the controller through plain fields and counts what it calls back. A test sets draft,
// closing and the app's settings, calls the controller, then reads its state, the meter, or the
// two counters.
class ContextStatsControllerTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        cw_test::WindowTest::SetUp();
        app.context_length = 8192;
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        header = new wxPanel(frame);
        meter = new wxStaticText(header, wxID_ANY, "");
        // The controller is given the address of this slot, not of the history, so the slot must
        // be filled before a controller is used.
        slot = &history;
    }
    void TearDown() override {
        // Both controllers hold plain pointers to the frame and its widgets, so they go before the
        // frame is destroyed.
        stats.reset();
        other.reset();
        frame->Destroy();
        cw_test::WindowTest::TearDown();
    }
    // Each call gives an independent controller over the same history, settings and widgets, so
    // two of them can act as two windows. The callbacks capture the fixture and read its fields
    // when called, so changing draft or closing later affects a controller that already exists.
    std::unique_ptr<ContextStatsController> Make() {
        ContextStatsController::Services services;
        services.frame = frame;
        services.meter = meter;
        services.header = header;
        services.app = &app;
        services.historySlot = &slot;
        ContextStatsController::Callbacks callbacks;
        windowState.isClosing = [this] { return closing; };
        callbacks.draftCharacters = [this] { return draft; };
        callbacks.meterShownChanged = [this] { ++meterChanges; };
        callbacks.refreshProjectStrip = [this] { ++stripRefreshes; };
        callbacks.window = &windowState;
        return std::make_unique<ContextStatsController>(services, std::move(callbacks));
    }

    wxFrame* frame = nullptr;
    wxPanel* header = nullptr;
    wxStaticText* meter = nullptr;
    ChatHistory history;
    ChatHistory* slot = nullptr;
    ChatWindowState windowState;
    // The second one plays the other window in the test that reads the statistics back.
    std::unique_ptr<ContextStatsController> stats, other;
    bool closing = false;
    int64_t draft = 0;
    int meterChanges = 0;
    int stripRefreshes = 0;
};

TEST_F(ContextStatsControllerTest, OccupancyIsAnEstimateUntilTheServerCountsThenAddsTheDraft) {
    stats = Make();
    history.AddUserMessage(std::string(3000, 'a'), "", {});
    ContextOccupancy o = stats->ComputeContextOccupancy();
    EXPECT_EQ(o.window_tokens, 8192);
    EXPECT_GT(o.used_tokens, 0);
    EXPECT_FALSE(o.exact);

    // Prompt and completion both occupy the context: 1000 + 50 gives the 1050 below, and the
    // figure now counts as exact.
    stats->NoteReportedPromptTokens(1000, 50);
    o = stats->ComputeContextOccupancy();
    EXPECT_EQ(o.used_tokens, 1050);
    EXPECT_TRUE(o.exact);

    // 30 / 3 adds 10 tokens to the counted 1050, giving 1060. The draft's share is a guess, so the
    // sum is no longer exact, while exact_without_draft still tells that the rest was counted.
    draft = 30; // characters / 3
    o = stats->ComputeContextOccupancy();
    EXPECT_EQ(o.used_tokens, 1060);
    EXPECT_FALSE(o.exact);
    EXPECT_TRUE(o.exact_without_draft);

    // A new model: back to the estimate.
    stats->ResetContextStats();
    draft = 0;
    EXPECT_FALSE(stats->ComputeContextOccupancy().exact);
}

TEST_F(ContextStatsControllerTest, AReplysRowIsWrittenAndAnotherWindowReadsItBack) {
    history.m_filePath = JoinPath(GetConversationsDir(), "chat.json");
    history.AddUserMessage("question", "", {});
    // The statistics file lies in the conversation's folder, so the folder is made before a reply
    // is noted.
    ASSERT_TRUE(EnsureConversationFolder(history.m_filePath, "question")); // as the send road does
    stats = Make();
    // Nothing has been written for this chat yet, so the refresh leaves the rows empty but still
    // asks for one refresh of the strip.
    stats->RefreshConversationStatus();
    EXPECT_EQ(stripRefreshes, 1);
    EXPECT_TRUE(stats->TurnStatsRows().empty());

    ChatTurnStats reply;
    reply.model = "m1";
    reply.totalMs = 1200;
    reply.promptTokens = 40;
    reply.completionTokens = 12;
    stats->NoteReplyStats(reply);
    ASSERT_EQ(stats->TurnStatsRows().size(), 1u);
    EXPECT_EQ(stats->LastReplyStats().model, "m1");
    EXPECT_TRUE(FileExists(ResolveConversationFolder(history.m_filePath) + "/turn_stats.tsv"));
    // Left at its defaults, with no model, time or token counts set.
    ChatTurnStats unmeasured;
    stats->NoteReplyStats(unmeasured);
    EXPECT_EQ(stats->TurnStatsRows().size(), 1u) << "nothing measured: no row";

    // This controller has noted no reply itself, so the row it shows comes from its refresh, which
    // reads what the first one wrote.
    other = Make();
    other->RefreshConversationStatus();
    ASSERT_EQ(other->TurnStatsRows().size(), 1u);
    EXPECT_EQ(other->LastReplyStats().model, "m1");
    EXPECT_EQ(other->LastReplyStats().promptTokens, 40);
}

TEST_F(ContextStatsControllerTest, TheMeterAndThePopupFollowTheirSettings) {
    frame->Show();
    stats = Make();
    // The setting is changed directly, and the meter follows only at the next refresh. Each of the
    // two switches reports one change of visibility, which takes the counter to 1 and then 2.
    app.context_meter_on = false;
    stats->RefreshContextMeter();
    EXPECT_FALSE(meter->IsShown());
    EXPECT_EQ(meterChanges, 1);
    app.context_meter_on = true;
    stats->RefreshContextMeter();
    EXPECT_TRUE(meter->IsShown());
    EXPECT_EQ(meterChanges, 2);
    EXPECT_TRUE(meter->GetLabel().empty()) << "no model: no numbers";

    app.context_hud_open = false;
    // Toggling changes the popup, the stored setting and the timer together, and the second toggle
    // takes all three back.
    stats->ToggleContextHud();
    ASSERT_NE(stats->GetContextHud(), nullptr);
    EXPECT_TRUE(app.context_hud_open);
    EXPECT_TRUE(stats->IsHudTimerRunning());
    stats->ToggleContextHud();
    EXPECT_EQ(stats->GetContextHud(), nullptr);
    EXPECT_FALSE(app.context_hud_open);
    EXPECT_FALSE(stats->IsHudTimerRunning());

    // A closing window's popup goes and the setting stays for the next start.
    stats->ToggleContextHud();
    // Unlike a toggle, this removes the popup without touching context_hud_open.
    stats->DestroyContextHud();
    EXPECT_EQ(stats->GetContextHud(), nullptr);
    EXPECT_TRUE(app.context_hud_open);
    // Seen through the isClosing callback: from here on a toggle creates no popup.
    closing = true;
    stats->ToggleContextHud();
    EXPECT_EQ(stats->GetContextHud(), nullptr);
}

TEST_F(ContextStatsControllerTest, AClickOnTheMeterTogglesThePopupWhileTheControllerLives) {
    frame->Show();
    app.context_hud_open = false;
    stats = Make();
    stats->BindMeterAndPopup();
    // ProcessEvent returns true only if a handler took the event without skipping it, so the
    // result shows whether the controller is still bound to the meter.
    auto click = [this] {
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(meter);
        return meter->GetEventHandler()->ProcessEvent(up);
    };
    EXPECT_TRUE(click());
    EXPECT_NE(stats->GetContextHud(), nullptr);
    EXPECT_TRUE(click());
    EXPECT_EQ(stats->GetContextHud(), nullptr);
    // Destroying the controller must also unbind its handlers, or the click below would call into
    // a freed object.
    stats.reset();
    // The window's widgets outlive the controller: their events find nothing bound.
    EXPECT_FALSE(click());
}

} // namespace
