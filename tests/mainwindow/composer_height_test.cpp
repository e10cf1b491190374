#include "mainwindow/composer_height.h"

#include <gtest/gtest.h>

TEST(ComposerHeight, AutomaticHeightGrowsToFiveLines) {
    struct Case {
        int charHeight, lines;
        bool empty;
        int height;
    } cases[] = {{17, 1, false, 30}, {17, 0, true, 30},   {17, 3, true, 30},   {30, 1, false, 34},
                 {17, 2, false, 42}, {17, 5, false, 105}, {17, 9, false, 105}, {5, 2, false, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(ComposerAutoHeightFor(c.charHeight, c.lines, c.empty), c.height);
    }
}

TEST(ComposerHeight, FitKeepsManualHeightOnlyForSeveralLines) {
    // One line: the manual height is dropped, the handle hidden.
    ComposerFit f = FitComposer(30, 1, false, 200, 700);
    EXPECT_EQ(f.height, 30);
    EXPECT_FALSE(f.showHandle);
    EXPECT_EQ(f.manualHeight, 0);
    // Two lines show the handle; the manual height is kept and capped at half the window.
    f = FitComposer(42, 2, false, 200, 700);
    EXPECT_EQ(f.height, 200);
    EXPECT_TRUE(f.showHandle);
    EXPECT_EQ(f.manualHeight, 200);
    EXPECT_EQ(FitComposer(42, 2, false, 500, 700).height, 350);
    EXPECT_EQ(FitComposer(105, 7, false, 60, 700).height, 105); // never below automatic
    EXPECT_EQ(FitComposer(42, 3, false, 0, 700).height, 42);
    EXPECT_EQ(FitComposer(42, 3, false, 200, 40).height, 42); // limit is at least 30
}

TEST(ComposerHeight, DragStopsAtHalfTheWindowAndBelowThirtyIsAutomatic) {
    struct Case {
        int startHeight, startY, currentY, autoHeight, client;
        int manual, shown;
    } cases[] = {
        {42, 500, 400, 42, 700, 142, 142}, // up 100
        {42, 500, 0, 42, 700, 350, 350},   // far up: half the client height
        {42, 500, 520, 42, 700, 0, 42},    // down to 22: automatic
        {42, 500, 512, 42, 700, 0, 42},    // exactly 30: automatic
        {42, 500, 511, 20, 700, 31, 31},
        {100, 500, 480, 105, 700, 120, 120},
        {100, 500, 490, 105, 700, 110, 110},
        {100, 500, 495, 120, 700, 105, 120}, // shown never below the automatic height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentY);
        const ComposerDrag d = DragComposer(c.startHeight, c.startY, c.currentY, c.autoHeight, c.client);
        EXPECT_EQ(d.manualHeight, c.manual);
        EXPECT_EQ(d.shownHeight, c.shown);
    }
}
