/*
 * Checks that a plain frame can be created, shown and destroyed.
 */
#include <gtest/gtest.h>
#include <wx/frame.h>

TEST(GuiSmoke, FrameCanBeCreatedAndShown) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Coralwing");
    frame->Show();
    EXPECT_EQ(frame->GetTitle(), "Coralwing");
    frame->Destroy();
}
