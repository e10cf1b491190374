// The context statistics popup in a real window under Xvfb: Copy stats with a real click
// (the focus stays in the composer), the button row, Close, and wheel scrolling of a model
// taller than the screen.
#include "ui/mainwindow/context_hud.h"

#include "app/themes.h"
#include "mainwindow/usage_texts.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/uiaction.h>

namespace {

using cw_test::PumpWindowsFor;
using cw_test::PumpWindowsUntil;

// Makes the popup's model from fixed figures, so a test knows beforehand what it holds. With
// extraRows at 0 the model is just what BuildHudModel returns. A positive count appends one more
// section with that many rows, which is how the scrolling test gets content taller than the
// screen.
HudModel SampleModel(int extraRows = 0) {
    ContextSnapshot s;
    s.usedTokens = 5000;
    s.windowTokens = 8192;
    s.totalBytes = 9000;
    s.systemPromptBytes = 6000;
    s.userMessageBytes = 3000;
    s.lastTurn.totalMs = 1500;
    s.lastTurn.promptTokens = 1200;
    HudModel model = BuildHudModel(s);
    HudSection extra;
    extra.title = "Extra";
    for (int i = 0; i < extraRows; ++i)
        extra.rows.push_back({"Row " + std::to_string(i), "value", -1.0, 0});
    if (extraRows > 0)
        model.sections.push_back(extra);
    return model;
}

class ContextHudTest : public cw_test::WindowTest {
protected:
    // Sizes the popup, places it and shows it without a controller. The anchor and the size are
    // set before PositionNearAnchor is called. The frame is the popup's parent, and the caller
    // ends the popup with Destroy.
    ContextHud* OpenHud(MyFrame* frame, HudModel model, ContextHud::Actions actions) {
        auto* hud = new ContextHud(frame, app.theme, std::move(model), std::move(actions));
        hud->m_anchor = frame->GetChatCtrl();
        hud->SetSize(hud->ComputeSize());
        hud->PositionNearAnchor();
        hud->Show();
        // Clicks are aimed at the button rectangles, so the popup is handed out only after the
        // first one is filled in. This is an EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(PumpWindowsUntil([&] { return !hud->Buttons().front().rect.IsEmpty(); }, 3000));
        return hud;
    }
};

} // namespace

TEST_F(ContextHudTest, CopyStatsByClickKeepsTheFocusInTheComposer) {
    MyFrame* frame = NewFrame();
    frame->Raise();
    frame->GetInput()->SetFocus();
    // Focus arrives through window events, so it is waited for. The result is dropped because the
    // next line asserts the same condition.
    PumpWindowsUntil([&] { return wxWindow::FindFocus() == frame->GetInput(); }, 2000);
    ASSERT_EQ(wxWindow::FindFocus(), frame->GetInput());

    bool opened = false;
    int closed = 0;
    ContextHud* hud = nullptr;
    // Kept here and passed on as a copy, so that its copyText can be compared with the clipboard
    // later.
    const HudModel model = SampleModel();
    // The actions capture the local pointer by reference, so the close action sees the value
    // assigned after OpenHud returns. It sets the pointer to null after Destroy, and nothing below
    // that click may use it.
    hud = OpenHud(frame, model,
                  {[&] { opened = true; },
                   [&] {
                       ++closed;
                       hud->Destroy();
                       hud = nullptr;
                   }});
    ASSERT_EQ(hud->Buttons().size(), 3u);
    EXPECT_EQ(hud->Buttons()[0].label, "[ Copy stats ]");
    EXPECT_EQ(hud->Buttons()[1].label, "[ Open log ]");
    EXPECT_EQ(hud->Buttons()[2].label, "[ Close ]");
    EXPECT_TRUE(hud->Buttons()[2].alignRight);
    // Inside the chat area's bottom-right corner.
    const wxRect anchor = frame->GetChatCtrl()->GetScreenRect();
    EXPECT_TRUE(anchor.Contains(hud->GetScreenRect()))
        << hud->GetScreenRect().x << "," << hud->GetScreenRect().y;

    const wxRect copy = hud->Buttons()[0].rect;
    // Taken before the click, because the shorter "[ Copied ]" label must not shrink the button
    // and move its neighbours.
    const wxSize copySize = copy.GetSize();
    wxUIActionSimulator sim;
    // The simulator works in screen coordinates, while the button rectangles are in the popup's
    // client area.
    sim.MouseMove(hud->ClientToScreen(copy.GetPosition() + wxPoint(copy.width / 2, copy.height / 2)));
    PumpWindowsFor(100);
    sim.MouseClick();
    ASSERT_TRUE(PumpWindowsUntil([&] { return hud->ShownLabel(0) == "[ Copied ]"; }, 3000));
    EXPECT_EQ(wxWindow::FindFocus(), frame->GetInput()) << "the popup never takes the focus";
    EXPECT_EQ(hud->Buttons()[0].rect.GetSize(), copySize) << "the copied label keeps the button's width";
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject text;
    EXPECT_TRUE(wxTheClipboard->GetData(text));
    wxTheClipboard->Close();
    EXPECT_EQ(text.GetText().utf8_string(), model.copyText);
    ASSERT_TRUE(PumpWindowsUntil([&] { return hud->ShownLabel(0) == "[ Copy stats ]"; }, 3000));

    const wxRect log = hud->Buttons()[1].rect;
    sim.MouseMove(hud->ClientToScreen(log.GetPosition() + wxPoint(log.width / 2, log.height / 2)));
    PumpWindowsFor(100);
    sim.MouseClick();
    ASSERT_TRUE(PumpWindowsUntil([&] { return opened; }, 3000));

    // An empty action removes the button, so Close moves from index 2 to index 1.
    hud->SetOpenLogAction({});
    ASSERT_EQ(hud->Buttons().size(), 2u) << "no statistics folder: no Open log button";
    EXPECT_TRUE(hud->Buttons()[1].alignRight);
    // Lets the popup lay out its row again before the new rectangle of Close is read.
    PumpWindowsFor(50);
    const wxRect close = hud->Buttons()[1].rect;
    // GetRight is the last pixel inside the rectangle, hence the extra 1: in a client area 400
    // wide at normal scale, a margin of 14 puts it at 385.
    EXPECT_EQ(close.GetRight(), hud->GetClientSize().GetWidth() - hud->FromDIP(14) - 1)
        << "Close stays right";
    sim.MouseMove(hud->ClientToScreen(close.GetPosition() + wxPoint(close.width / 2, close.height / 2)));
    PumpWindowsFor(100);
    sim.MouseClick();
    ASSERT_TRUE(PumpWindowsUntil([&] { return closed == 1; }, 3000));
    EXPECT_EQ(wxWindow::FindFocus(), frame->GetInput());
}

TEST_F(ContextHudTest, ATallModelScrollsThreeLinesPerNotch) {
    MyFrame* frame = NewFrame();
    ContextHud* hud = OpenHud(frame, SampleModel(200), {});
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_EQ(hud->GetSize().GetHeight(), area.GetHeight() - hud->FromDIP(24));
    EXPECT_GT(hud->ContentHeight(), hud->VisibleHeight());

    // Hands the popup a wheel event directly and returns whether it was skipped: false means the
    // popup used it, true that it passed it on. With a delta of 120, a rotation of -120 is one
    // notch down, or three lines.
    auto wheel = [&](int rotation) {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetEventObject(hud);
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        event.m_linesPerAction = 3;
        hud->GetEventHandler()->ProcessEvent(event);
        return event.GetSkipped();
    };
    EXPECT_FALSE(wheel(-120));
    EXPECT_EQ(hud->ScrollOffset(), 3 * hud->LineHeight());
    // Two more notches add six lines to the three already scrolled.
    wheel(-240);
    EXPECT_EQ(hud->ScrollOffset(), 9 * hud->LineHeight());
    // Four notches up ask for twelve lines with only nine to go back.
    wheel(480);
    EXPECT_EQ(hud->ScrollOffset(), 0) << "clamped at the top";
    // 200 notches ask for 600 lines, so the offset must stop where the last content line meets the
    // bottom of the view.
    for (int i = 0; i < 200; ++i)
        wheel(-120);
    EXPECT_EQ(hud->ScrollOffset(), hud->ContentHeight() - hud->VisibleHeight());

    // A model that fits lets the wheel go on to the window below.
    hud->UpdateModel(SampleModel());
    EXPECT_LT(hud->GetSize().GetHeight(), area.GetHeight() - hud->FromDIP(24));
    EXPECT_EQ(hud->ScrollOffset(), 0);
    EXPECT_TRUE(wheel(-120));
    EXPECT_EQ(hud->ScrollOffset(), 0);
    hud->Destroy();
}
