// ReminderController on a bare frame standing in for the window: a due reminder's popup
// snoozes or dismisses it, a closing window asks nothing, a failed save is told, and the
// controller's own timer brings the popup.
#include "ui/mainwindow/reminder_controller.h"

#include "support/file_text.h"
#include "support/window_fixture.h"
#include "tools/web/reminder_store.h"

#include <gtest/gtest.h>

#include <wx/frame.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the controller against the process-wide reminder store with its surroundings replaced: the
// store's clock reads millis, the prompt records its text and answers with snooze, and notices
// land in a vector. A test creates a reminder, moves millis to the due time, then calls OnTick or
// starts the timer, and compares the prompts, the notices and the saved file. The store outlives a
// test, so set-up and tear-down both reset it.
class ReminderControllerTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        GetReminderStore().ResetForTesting();
        GetReminderStore().SetClockForTesting([this] { return millis; });
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        ReminderController::Callbacks callbacks;
        // Reads closing through this at call time, so a test can flip the flag between ticks
        // without building a new controller.
        windowState.isClosing = [this] { return closing; };
        callbacks.notice = [this](const std::string& text) { notices.push_back(text); };
        callbacks.window = &windowState;
        reminders = std::make_unique<ReminderController>(frame, GetReminderStore(), std::move(callbacks));
        reminders->SetPromptForTesting([this](const wxString& text) {
            asked.push_back(text.utf8_string());
            return snooze;
        });
    }
    void TearDown() override {
        // The controller holds the raw frame pointer, so it goes before the frame does.
        reminders.reset();
        frame->Destroy();
        WindowTest::TearDown();
        GetReminderStore().SetClockForTesting(nullptr);
        GetReminderStore().ResetForTesting();
    }
    std::string Saved() const { return cw_test::Slurp(GetRemindersFilePath()); }

    int64_t millis = 1780315200000; // 2026-06-01 12:00:00 UTC
    wxFrame* frame = nullptr;
    ChatWindowState windowState;
    std::unique_ptr<ReminderController> reminders;
    bool closing = false;
    bool snooze = true;
    std::vector<std::string> asked, notices;
};

TEST_F(ReminderControllerTest, TheAnswerSnoozesOrDismissesAndAClosingWindowAsksNothing) {
    ASSERT_EQ(GetReminderStore().Create("in 1 s\ncall Bob").chips[0], "created");
    millis += 1'000;
    closing = true;
    reminders->OnTick();
    EXPECT_TRUE(asked.empty());

    closing = false;
    // The tick during closing must not use the reminder up: the same one is asked about here, with
    // the clock unmoved.
    reminders->OnTick();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "call Bob\n\nDue: " + FormatReminderTime(1780315201));
    EXPECT_NE(Saved().find("\"due_epoch\": " + std::to_string(1780315201 + 600)), std::string::npos);

    // The snooze set the due time to 1780315201 + 600 = 1780315801, and the clock now stands
    // exactly there, so equal counts as due.
    millis += 600'000;
    snooze = false;
    reminders->OnTick();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(Saved().find("call Bob"), std::string::npos) << "dismissed";
    EXPECT_TRUE(notices.empty());
}

TEST_F(ReminderControllerTest, AFailedSaveIsToldAndTheTimerBringsThePopup) {
    ASSERT_EQ(GetReminderStore().Create("in 1 s\nwater the plants").chips[0], "created");
    // A folder where the temporary file must go makes every save fail.
    fs::create_directories(GetRemindersFilePath() + ".tmp");
    millis += 1'000;
    reminders->Start();
    EXPECT_TRUE(reminders->IsRunning());
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return !asked.empty(); }, 5000));
    reminders->Stop();
    EXPECT_FALSE(reminders->IsRunning());
    // Comparing the whole vector also checks that the notice came once, however often the timer
    // fired.
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "Reminder state could not be saved. It may appear again after restart."}));
}

} // namespace
