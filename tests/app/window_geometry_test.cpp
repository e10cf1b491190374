/*
 * Checks how saved window geometry becomes a restore plan and how it is stored. The first test
 * plans against given monitor rectangles and touches no settings; the second writes, reads and
 * edits the stored settings, so each of its steps builds on the one before.
 */
#include "app/window_geometry.h"

#include "app/app_folders.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include <optional>

namespace {

using Placement = WindowRestorePlan::Placement;

// No position or size: none was saved.
SavedWindowGeometry Saved(std::optional<wxPoint> position, std::optional<wxSize> size,
                          bool maximized = false) {
    SavedWindowGeometry s;
    // The flags, not the zeros, say that a value is missing: (0, 0) is also a valid position.
    s.hasPosition = position.has_value();
    s.position = position.value_or(wxPoint(0, 0));
    s.hasSize = size.has_value();
    s.size = size.value_or(wxSize(0, 0));
    s.maximized = maximized;
    return s;
}

} // namespace

TEST(WindowGeometry, RestorePlans) {
    const std::vector<wxRect> one {wxRect(0, 0, 1920, 1040)};
    const std::vector<wxRect> two {wxRect(0, 0, 1920, 1040), wxRect(1920, 0, 1280, 1024)};

    WindowRestorePlan p = PlanWindowRestore(Saved(wxPoint(100, 50), wxSize(1200, 800)), one);
    EXPECT_TRUE(p.applySize);
    EXPECT_EQ(p.placement, Placement::Move);
    EXPECT_EQ(p.position, wxPoint(100, 50));

    // A detached monitor: centred instead.
    p = PlanWindowRestore(Saved(wxPoint(2500, 100), wxSize(800, 600)), one);
    EXPECT_EQ(p.placement, Placement::Centre);
    // The second monitor spans x 1920 to 3199, so the same saved position is now on a screen.
    p = PlanWindowRestore(Saved(wxPoint(2500, 100), wxSize(800, 600)), two);
    EXPECT_EQ(p.placement, Placement::Move);

    // Too small to apply, but still the size the position is tested with.
    p = PlanWindowRestore(Saved(wxPoint(-140, 10), wxSize(150, 100)), one);
    // At x = -140 a window 150 wide still shows 10 px; at -160 it ends at x = -10, off the screen.
    EXPECT_FALSE(p.applySize);
    EXPECT_EQ(p.placement, Placement::Move);
    p = PlanWindowRestore(Saved(wxPoint(-160, 10), wxSize(150, 100)), one);
    EXPECT_EQ(p.placement, Placement::Centre);
    // Without a saved size the default 1100 x 700 stands in.
    p = PlanWindowRestore(Saved(wxPoint(-1000, 10), std::nullopt), one);
    // 1100 wide from x = -1000 leaves 100 px on the screen.
    EXPECT_EQ(p.placement, Placement::Move);

    p = PlanWindowRestore(Saved(std::nullopt, std::nullopt, true), one);
    EXPECT_EQ(p.placement, Placement::Keep);
    EXPECT_FALSE(p.applySize);
    EXPECT_TRUE(p.maximize);
}

TEST(WindowGeometry, MaximizedWindowKeepsItsLastNormalGeometry) {
    ASSERT_TRUE(WriteWindowGeometry(false, wxRect(10, 20, 900, 600)));
    ASSERT_TRUE(WriteWindowGeometry(true, wxRect(0, 0, 1920, 1040)));
    const SavedWindowGeometry saved = ReadSavedWindowGeometry();
    EXPECT_TRUE(saved.maximized);
    EXPECT_TRUE(saved.hasPosition);
    // The second write stored the maximized flag but not its 1920 x 1040 rectangle, which would
    // otherwise replace the size to restore to.
    EXPECT_EQ(saved.position, wxPoint(10, 20));
    EXPECT_EQ(saved.size, wxSize(900, 600));

    // Only one of a pair is not a known position.
    {
        SettingsConfig config = OpenSettingsConfig();
        config->DeleteEntry("WindowY");
        config.Flush();
    }
    EXPECT_FALSE(ReadSavedWindowGeometry().hasPosition);
}
