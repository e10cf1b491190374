/*
 * Checks the pure helpers behind the main window's settings and send row with fixed inputs and
 * results.
 */
#include "mainwindow/frame_logic.h"

#include <gtest/gtest.h>

TEST(FrameLogic, SettingsClamps) {
    struct Case {
        int setting, sidebar, steps, inputHeight;
    } cases[] = {
        {-1, 360, 4, 0}, {20, 300, 20, 0}, {30, 300, 30, 0}, {31, 300, 31, 31},
        {250, 300, 60, 250}, {900, 600, 60, 900}, {2, 300, 4, 0}, {100, 300, 60, 100},
    };
    // One number goes through three independent clamps: 20 gives sidebar 300, steps 20 and input
    // height 0. Heights up to 30 become 0, and 31 is the first one kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(ClampSidebarWidth(c.setting), c.sidebar);
        EXPECT_EQ(ClampAgentToolSteps(c.setting), c.steps);
        EXPECT_EQ(InputAreaHeightFromSetting(c.setting), c.inputHeight);
    }
}

TEST(FrameLogic, ThinkingWordsAndSendText) {
    const char* words[] = {"auto", "on", "off", "low", "medium", "high", "auto"};
    // Level 6 lies past "high" and falls back to "auto".
    for (int level = 0; level <= 6; ++level) EXPECT_EQ(ThinkingLevelWord(level), words[level]);
    EXPECT_EQ(ThinkingLabelText(4), "\xC2\xB7 Medium");
    EXPECT_EQ(ThinkingLabelText(0), "\xC2\xB7 Auto");
    EXPECT_EQ(StripLeadingSendWhitespace("   hello"), "hello");
    EXPECT_EQ(StripLeadingSendWhitespace("\t\r\n hi \n"), "hi \n");
    EXPECT_EQ(StripLeadingSendWhitespace(" \t\r\n"), "");
    // Half the difference, (46 - 36) / 2 = 5, and never negative.
    EXPECT_EQ(SendButtonBottomPad(46, 36), 5);
    EXPECT_EQ(SendButtonBottomPad(30, 36), 0);
}
