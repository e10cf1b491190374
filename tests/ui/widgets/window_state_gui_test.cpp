#include "ui/widgets/window_state.h"

#include "app/app_state.h"
#include "app/window_geometry.h"

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/frame.h>

TEST(WindowStateGui, SavedGeometryIsAppliedToTheNextWindow) {
    AppState state;
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxRect saved(area.x + 30, area.y + 40, 640, 480);
    ASSERT_TRUE(WriteWindowGeometry(false, saved));

    auto* frame = new wxFrame(nullptr, wxID_ANY, "Coralwing", wxDefaultPosition, wxSize(1100, 700));
    RestoreWindowState(state, frame);
    EXPECT_EQ(frame->GetSize(), saved.GetSize());
    EXPECT_EQ(frame->GetPosition(), saved.GetPosition());

    frame->SetSize(wxRect(area.x + 5, area.y + 6, 700, 500));
    SaveWindowState(state, frame);
    const SavedWindowGeometry back = ReadSavedWindowGeometry();
    EXPECT_FALSE(back.maximized);
    EXPECT_EQ(back.size, wxSize(700, 500));
    EXPECT_EQ(back.position, wxPoint(area.x + 5, area.y + 6));

    EXPECT_TRUE(LoadAppIcon(state, frame)) << "the embedded icon";
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetWidth(), 64);
    EXPECT_FALSE(LoadAppIcon(state, nullptr));
    frame->Destroy();
}
