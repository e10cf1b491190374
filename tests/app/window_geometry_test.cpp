#include "app/window_geometry.h"

#include "app/app_folders.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>

namespace {

using Placement = WindowRestorePlan::Placement;

SavedWindowGeometry Saved(bool pos, int x, int y, bool size, int w, int h, bool max = false) {
    SavedWindowGeometry s;
    s.hasPosition = pos;
    s.position = wxPoint(x, y);
    s.hasSize = size;
    s.size = wxSize(w, h);
    s.maximized = max;
    return s;
}

} // namespace

TEST(WindowGeometry, RestorePlans) {
    const std::vector<wxRect> one {wxRect(0, 0, 1920, 1040)};
    const std::vector<wxRect> two {wxRect(0, 0, 1920, 1040), wxRect(1920, 0, 1280, 1024)};

    WindowRestorePlan p = PlanWindowRestore(Saved(true, 100, 50, true, 1200, 800), one);
    EXPECT_TRUE(p.applySize);
    EXPECT_EQ(p.placement, Placement::Move);
    EXPECT_EQ(p.position, wxPoint(100, 50));

    // A detached monitor: centred instead.
    p = PlanWindowRestore(Saved(true, 2500, 100, true, 800, 600), one);
    EXPECT_EQ(p.placement, Placement::Centre);
    p = PlanWindowRestore(Saved(true, 2500, 100, true, 800, 600), two);
    EXPECT_EQ(p.placement, Placement::Move);

    // Too small to apply, but still the size the position is tested with.
    p = PlanWindowRestore(Saved(true, -140, 10, true, 150, 100), one);
    EXPECT_FALSE(p.applySize);
    EXPECT_EQ(p.placement, Placement::Move);
    p = PlanWindowRestore(Saved(true, -160, 10, true, 150, 100), one);
    EXPECT_EQ(p.placement, Placement::Centre);
    // Without a saved size the default 1100 x 700 stands in.
    p = PlanWindowRestore(Saved(true, -1000, 10, false, 0, 0), one);
    EXPECT_EQ(p.placement, Placement::Move);

    p = PlanWindowRestore(Saved(false, 0, 0, false, 0, 0, true), one);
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
