// Due reminders in real windows under Xvfb: one popup in the whole process, snooze and
// dismiss through the popup, a failed save, and the typed reminder command.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "support/file_text.h"
#include "support/openai_standin.h"
#include "support/window_fixture.h"
#include "tools/web/reminder_store.h"
#include "tools/web/user_notes.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/reminder_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using cw_test::PumpWindowsUntil;

// Puts whole windows on one shared reminder store whose clock the test moves by hand, while the
// windows' own timers still run in real time. A reminder comes due when m_millis reaches its time;
// a tick from a timer or from Tick then brings up the prompt, which the tests replace with a
// lambda. Results are read from the transcript and from the saved file. The clock lambda captures
// the fixture, so tear-down takes it out of the store before the fixture is gone.
class ReminderPopupTest : public cw_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        GetReminderStore().ResetForTesting();
        GetReminderStore().SetClockForTesting([this] { return m_millis; });
    }
    void TearDown() override {
        WindowTest::TearDown();
        GetReminderStore().SetClockForTesting(nullptr);
        GetReminderStore().ResetForTesting();
    }
    static void Tick(MyFrame* frame) { frame->GetReminders()->OnTick(); }
    static bool Shows(MyFrame* frame, const std::string& text) {
        return cw_test::TranscriptText(frame).find(text) != std::string::npos;
    }

    int64_t m_millis = 1780315200000; // 2026-06-01 12:00:00 UTC
};

TEST_F(ReminderPopupTest, ADueReminderShowsInOneWindowAndSnoozeBringsItBack) {
    MyFrame* first = NewFrame();
    MyFrame* second = NewFrame();
    ASSERT_EQ(GetReminderStore().Create("in 1 minute\ncall Bob").chips[0], "created");
    const std::string id = "rem_1780315200000_1";

    std::vector<std::pair<MyFrame*, std::string>> shown;
    bool snooze = true;
    for (MyFrame* frame : {first, second}) {
        // The lambda takes frame by value, because the loop variable changes, and the test's
        // locals by reference. That is why the prompts are set back to nullptr before the test
        // returns.
        frame->GetReminders()->SetPromptForTesting([&, frame](const wxString& text) {
            shown.emplace_back(frame, text.utf8_string());
            // Both windows' timers fire while the popup is open: neither takes anything.
            Tick(first);
            Tick(second);
            return snooze;
        });
    }
    Tick(first);
    Tick(second);
    EXPECT_TRUE(shown.empty()) << "not due yet";

    m_millis += 60'000;
    // The windows' own timers run: exactly one window shows it.
    ASSERT_TRUE(PumpWindowsUntil([&] { return !shown.empty(); }, 5000));
    // Pumps on after the first popup so that the other window's timer gets its chance; a second
    // popup would make the count 2.
    cw_test::PumpWindowsFor(1500);
    ASSERT_EQ(shown.size(), 1u);
    // Due at 1780315200 + 60 = 1780315260. The snooze counts 600 s from the moment of the answer,
    // which here is the same second, so the file holds 1780315860.
    EXPECT_EQ(shown[0].second, "call Bob\n\nDue: " + FormatReminderTime(1780315260));
    EXPECT_NE(
        cw_test::Slurp(GetRemindersFilePath()).find("\"due_epoch\": " + std::to_string(1780315260 + 600)),
        std::string::npos);

    // Snoozed: back 600 s later, not a second before.
    m_millis += 599'000;
    Tick(first);
    Tick(second);
    EXPECT_EQ(shown.size(), 1u);
    m_millis += 1'000;
    snooze = false;
    // The second window ticks first this time and must be the one that asks: a snoozed reminder is
    // not tied to the window that showed it before. The first window's tick then finds it
    // dismissed.
    Tick(second);
    Tick(first);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, second);
    EXPECT_EQ(cw_test::Slurp(GetRemindersFilePath()).find(id), std::string::npos) << "dismissed";
    EXPECT_FALSE(Shows(first, "Reminder state could not be saved."));
    EXPECT_FALSE(Shows(second, "Reminder state could not be saved."));
    for (MyFrame* frame : {first, second})
        frame->GetReminders()->SetPromptForTesting(nullptr);
}

TEST_F(ReminderPopupTest, AFailedSaveIsReported) {
    MyFrame* frame = NewFrame();
    ASSERT_EQ(GetReminderStore().Create("in 1 s\nwater the plants").chips[0], "created");
    // A folder where the temporary file must go makes every save fail, even for root.
    fs::create_directories(GetRemindersFilePath() + ".tmp");
    m_millis += 1'000;
    int asked = 0;
    frame->GetReminders()->SetPromptForTesting([&](const wxString&) {
        ++asked;
        return false;
    });
    Tick(frame);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Shows(frame, "Reminder state could not be saved. It may appear again after restart."));
    // The prompt answered false, a dismissal, but the removal could not be written, so the file
    // still holds the reminder. The next tick must go by what this process remembers and not ask
    // again.
    EXPECT_NE(cw_test::Slurp(GetRemindersFilePath()).find("water the plants"), std::string::npos);
    Tick(frame);
    EXPECT_EQ(asked, 1) << "not shown again in this process";
    frame->GetReminders()->SetPromptForTesting(nullptr);
}

TEST_F(ReminderPopupTest, TypedCommandCreatesTheReminder) {
    cw_test::OpenAiStandIn server;
    UseRemote(server);
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("/reminder_create in 2 hours | call Bob");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(PumpWindowsUntil([&] { return !frame->IsBusy(); }, 10000));
    EXPECT_TRUE(Shows(frame, "Reminder created.")) << cw_test::TranscriptText(frame);
    EXPECT_TRUE(Shows(frame, "call Bob"));
    const std::string stored = cw_test::Slurp(GetRemindersFilePath());
    EXPECT_NE(stored.find("\"message\": \"call Bob\""), std::string::npos) << stored;
    // Two hours are 7200 s, counted from the fixed clock: 1780315200 + 7200 = 1780322400.
    EXPECT_NE(stored.find("\"due_epoch\": " + std::to_string(1780315200 + 7200)), std::string::npos)
        << stored;
    EXPECT_TRUE(server.Requests().empty()) << "the command never reaches the model";
}

} // namespace
