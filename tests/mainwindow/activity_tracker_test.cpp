/*
 * Drives ActivityTracker with a clock the test moves by hand, so elapsed times are exact and
 * nothing sleeps. A test starts an activity, advances the clock or calls OnTick itself, then reads
 * the status line, the percentage or the result of Stop. The two text helpers, FormatElapsed and
 * DetailPercent, are checked on their own with tables of inputs.
 */
#include "mainwindow/activity_tracker.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSec = 1000000000LL;
const std::string kSep = "  \xC2\xB7  ";

// Fn() captures this, so the FakeClock has to outlive the tracker and stay where it is; that is
// why each test declares the clock first. A change to now is seen at the tracker's next reading.
struct FakeClock {
    int64_t now = 5 * kSec;
    ActivityTracker::Clock Fn() {
        return [this] { return now; };
    }
};

} // namespace

TEST(ActivityTracker, FormatElapsedAndPercent) {
    const std::pair<int64_t, const char*> times[] = {{0, "0:00"},      {-4, "0:00"},    {65, "1:05"},
                                                     {599, "9:59"},    {3599, "59:59"}, {3600, "1:00:00"},
                                                     {3725, "1:02:05"}};
    for (const auto& [s, text] : times)
        EXPECT_EQ(FormatElapsed(s), text) << s;

    // The last percentage in range wins: "20% then 150%" gives 20 because 150 is rejected. 45.5
    // rounds to 46, and a sign with no digit before it gives -1.
    const std::pair<const char*, int> lines[] = {{"Downloading 45.5% done", 46},
                                                 {"progress 150%", -1},
                                                 {"10% then 20%", 20},
                                                 {"20% then 150%", 20},
                                                 {"%5 starts the line", -1},
                                                 {"no digits %", -1},
                                                 {"100%", 100},
                                                 {"0%", 0},
                                                 {"ratio .%", -1},
                                                 {"", -1}};
    for (const auto& [line, percent] : lines)
        EXPECT_EQ(DetailPercent(line), percent) << line;
}

TEST(ActivityTracker, QuickToolNeverRevealsAndRestartKeepsShownInterval) {
    FakeClock clock;
    ActivityTracker t(clock.Fn());
    EXPECT_EQ(t.Start("Running grep", 300, false), ActivityTracker::kRevealDelayMs);
    clock.now += kSec / 2;
    const ActivityTracker::Stopped stopped = t.Stop();
    EXPECT_TRUE(stopped.wasRunning);
    EXPECT_FALSE(stopped.wasShown);
    EXPECT_DOUBLE_EQ(stopped.elapsedSeconds, 0.5);
    EXPECT_EQ(t.OnTick(), ActivityTracker::Tick::Nothing);
    EXPECT_FALSE(t.Stop().wasRunning);
    EXPECT_EQ(t.ElapsedSeconds(), 0);

    t.Start("Running grep", 300, false);
    EXPECT_EQ(t.OnTick(), ActivityTracker::Tick::Reveal);
    EXPECT_EQ(t.OnTick(), ActivityTracker::Tick::Refresh);
    // Starting again without a Stop keeps the activity revealed, so the delay returned is the
    // ordinary tick and not the reveal delay.
    EXPECT_EQ(t.Start("Running ls", 0, false), ActivityTracker::kTickMs);
    EXPECT_TRUE(t.Stop().wasShown);
}

TEST(ActivityTracker, LineWithLimitDetailAndTimeout) {
    FakeClock clock;
    ActivityTracker t(clock.Fn());
    t.Start("Running powershell", 120, false);
    clock.now += 12 * kSec;
    EXPECT_EQ(t.Line(), "Running powershell" + kSep + "0:12 / 2:00" + kSep + "Stop cancels");
    EXPECT_EQ(t.Progress(), -1);
    // 61 s of 120 s leaves 59 s, which brings up the warning that was absent at 12 s.
    clock.now += 49 * kSec; // 61 s in
    EXPECT_EQ(t.Line(), "Running powershell" + kSep + "1:01 / 2:00" + kSep + "Stop cancels" + kSep +
                            "\xE2\x9A\xA0 timeout in 0:59");
    t.SetDetail("Downloading 45.5% done");
    EXPECT_EQ(t.Progress(), 46);
    EXPECT_EQ(t.Line(), "Running powershell" + kSep + "1:01 / 2:00" + kSep + "Downloading 45.5% done" + kSep +
                            "\xE2\x9A\xA0 timeout in 0:59");
    // A detail without a percentage replaces the text but keeps the last known progress.
    t.SetDetail("no number here");
    EXPECT_EQ(t.Progress(), 46);
    clock.now += 59 * kSec; // at the limit: no warning any more
    EXPECT_EQ(t.Line().find("timeout"), std::string::npos);
}

TEST(ActivityTracker, TimedWaitFillsByTimeWithoutHint) {
    FakeClock clock;
    ActivityTracker t(clock.Fn());
    t.Start("Waiting" + kSep + "build", 30, true);
    // Progress counts whole seconds: 15 of 30 gives 50, where 15.33 of 30 would give 51.
    clock.now += 15 * kSec + kSec / 3;
    EXPECT_EQ(t.Progress(), 50);
    EXPECT_EQ(t.Line(), "Waiting" + kSep + "build" + kSep + "0:15 / 0:30");
    clock.now += 60 * kSec;
    EXPECT_EQ(t.Progress(), 100);
}

TEST(ActivityTracker, LongDetailKeepsItsTailOnCharacterStart) {
    FakeClock clock;
    ActivityTracker t(clock.Fn());
    t.Start("Running powershell", 0, false);
    // 100 two-byte characters: the last 139 bytes start mid-character.
    std::string detail;
    // The loop builds 300 bytes. A cut at 300 - 139 = 161 would fall on a continuation byte, so
    // the tail starts at 162 and has 138 bytes.
    for (int i = 0; i < 150; ++i)
        detail += "\xC3\xA9";
    t.SetDetail(detail);
    const std::string line = t.Line();
    const std::string prefix = "Running powershell" + kSep + "0:00" + kSep + "\xE2\x80\xA6";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
    const std::string tail = line.substr(prefix.size());
    EXPECT_EQ(tail.size(), 138u);
    EXPECT_EQ(tail, detail.substr(detail.size() - 138));
}
