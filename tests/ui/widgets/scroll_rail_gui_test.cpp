// The scroll rail on real windows: layout, dragging, track clicks, the wheel and idle repaints.
#include "ui/widgets/scroll_rail.h"
#include "app/themes.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Sets a CwScrollRail beside a host panel that clips a scrolling child, then compares the rail's
// metrics, thumb and paints with what the child really did. Input is built as wx events and handed
// straight to the rail's event handler, so these tests do not depend on where the pointer is,
// except the one on thumb hiding. Layout, timers and paints do need a running event loop, which
// this helper supplies by yielding every 5 ms until the time is up. Code that scrolls the child
// directly calls Sync before asking about the thumb, while GetMetrics is read straight after a
// scroll.
void Pump(int ms = 100) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

// A frame with one host panel holding a scrolled window, and a rail beside it.
struct RailFixture {
    // At 10 px a scroll unit, the default 3000 px of content makes 300 units, far more than the
    // 340 px frame can show.
    explicit RailFixture(const char* themeId, int contentHeight = 3000) : theme(ResolveTheme(themeId)) {
        frame = new wxFrame(nullptr, wxID_ANY, "rail", wxPoint(0, 0), wxSize(400, 340));
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        host = new wxPanel(frame);
        target = new wxScrolledWindow(host, wxID_ANY);
        target->SetScrollRate(0, 10);
        target->SetVirtualSize(300, contentHeight);
        // The callback hands out a reference to this fixture's own theme through the captured
        // this, so a copied or moved fixture would leave the rail reading the old object.
        rail = new CwScrollRail(frame, host, target, [this]() -> const ThemeData& { return theme; });
        sizer->Add(host, 1, wxEXPAND);
        sizer->Add(rail, 0, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        rail->ApplyTheme();
        // The first sizes arrive through events after Show, so the rail is synced only once those
        // have been handled.
        Pump(150);
        rail->Sync();
    }
    // Members outlive the destructor body, so the theme is still there while Pump lets the frame
    // and its rail go.
    ~RailFixture() { frame->Destroy(); Pump(20); }

    wxMouseEvent Mouse(wxEventType type, int y) {
        wxMouseEvent e(type);
        e.SetEventObject(rail);
        e.m_x = rail->GetClientSize().GetWidth() / 2;
        e.m_y = y;
        // A motion event carries the button as held, which makes it a drag; a release carries it
        // as up.
        e.m_leftDown = type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION;
        return e;
    }

    ThemeData theme;
    wxFrame* frame = nullptr;
    wxPanel* host = nullptr;
    wxScrolledWindow* target = nullptr;
    CwScrollRail* rail = nullptr;
};

} // namespace

TEST(ScrollRailGui, PushesTheNativeScrollbarOutOfTheHostInBothThemes) {
    for (const char* id : {"dark", "light"}) {
        RailFixture f(id);
        // The target is wider than its host by one native bar. With a host of 392 px and a bar of
        // 14 px it is 406 px wide, and the host clips the last 14.
        const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, f.target);
        const wxSize hs = f.host->GetClientSize();
        EXPECT_EQ(f.target->GetRect(), wxRect(0, 0, hs.GetWidth() + bar, hs.GetHeight())) << id;
        // The native bar takes exactly the clipped-off strip (no overlay bar over the content).
        EXPECT_EQ(f.target->GetClientSize().GetWidth(), hs.GetWidth()) << id;
        EXPECT_EQ(f.host->GetBackgroundColour(), f.theme.sidebar_bg) << id;
        EXPECT_EQ(f.rail->GetMinSize().GetWidth(), f.rail->FromDIP(8));

        // Still true after the host is resized.
        f.frame->SetSize(wxSize(500, 300));
        // Layout resizes the host at once; the pump then lets size events reach whoever widens the
        // target again.
        f.frame->Layout();
        Pump(100);
        const wxSize hs2 = f.host->GetClientSize();
        EXPECT_EQ(f.target->GetRect(), wxRect(0, 0, hs2.GetWidth() + bar, hs2.GetHeight())) << id;
    }
}

TEST(ScrollRailGui, RailOutlivingItsHostStaysQuiet) {
    RailFixture f("dark");
    // The rail is a child of the frame, not of the host, so it survives this call and has to cope
    // with both windows being gone.
    f.host->Destroy(); // takes the target with it
    f.rail->Sync();
    f.rail->ScrollTo(100);
    EXPECT_EQ(f.rail->GetMetrics(), cw_rail::Metrics{});
    f.rail->ApplyTheme();
    Pump(50);
}

TEST(ScrollRailGui, ContentThatFitsIsNotWidenedAndShowsNoThumb) {
    // 50 px of content fits the host, so there is no native bar to push out and nothing for
    // ScrollTo to move.
    RailFixture f("dark", 50);
    EXPECT_EQ(f.target->GetSize().GetWidth(), f.host->GetClientSize().GetWidth());
    f.rail->ScrollTo(100);
    EXPECT_FALSE(f.rail->IsThumbShown());
}

TEST(ScrollRailGui, MetricsFollowTheTarget) {
    RailFixture f("dark");
    // Scroll takes units, not pixels: 25 units of 10 px give the position 250 below.
    f.target->Scroll(0, 25);
    const auto m = f.rail->GetMetrics();
    EXPECT_EQ(m.unit, 10);
    EXPECT_EQ(m.position, 250);
    EXPECT_EQ(m.total, 3000);
    EXPECT_EQ(m.visible, f.target->GetClientSize().GetHeight());
    // A scroll shows the thumb for a while.
    f.rail->Sync();
    EXPECT_TRUE(f.rail->IsThumbShown());
}

TEST(ScrollRailGui, ThumbHidesAfterTheLastScrollOncePointerIsAway) {
    RailFixture f("dark");
    // Well away from where the pointer is.
    const wxPoint pointer = wxGetMousePosition();
    // The frame is 400 px wide, so it spans x 0 to 400 when the pointer is beyond 800, and 1150 to
    // 1550 otherwise. Either way the pointer is outside it. The assertion below stops the test if
    // the move was not carried out, since a pointer over the host would spoil the result.
    f.frame->Move(pointer.x > 800 ? 0 : 1150, pointer.y > 500 ? 0 : 650);
    Pump(100);
    f.rail->Sync();
    ASSERT_FALSE(f.host->GetScreenRect().Contains(wxGetMousePosition()));
    f.target->Scroll(0, 30);
    f.rail->Sync();
    EXPECT_TRUE(f.rail->IsThumbShown());
    // 500 ms is still inside the 900 ms the thumb stays. The next pump brings the total to 1300
    // ms, past 900 plus one 150 ms timer tick.
    Pump(500);
    EXPECT_TRUE(f.rail->IsThumbShown());
    Pump(800); // past 900 ms: the 150 ms timer hides it
    EXPECT_FALSE(f.rail->IsThumbShown());
}

TEST(ScrollRailGui, DragToTheBottomReachesTheLastPosition) {
    RailFixture f("dark");
    int calls = 0;
    f.rail->SetOnScrolled([&] { ++calls; });
    const int top = f.rail->FromDIP(4); // thumb starts at the pad
    // Two pixels below the pad is on the thumb, because the target is still at position 0. A press
    // on the bare track would page instead of starting a drag.
    auto down = f.Mouse(wxEVT_LEFT_DOWN, top + 2);
    f.rail->GetEventHandler()->ProcessEvent(down);
    EXPECT_TRUE(f.rail->IsDragging());
    // 500 px past the rail's lower end, so the drag has to stop at the last position rather than
    // follow the pointer.
    auto move = f.Mouse(wxEVT_MOTION, f.rail->GetClientSize().GetHeight() + 500);
    f.rail->GetEventHandler()->ProcessEvent(move);
    const auto m = f.rail->GetMetrics();
    // The end, in whole units of 10 px.
    EXPECT_LT(std::abs(m.position - (m.total - m.visible)), 10) << m.position << " of " << m.total - m.visible;
    // The target moves in whole units: with 307 px visible the end is 2693, and the nearest
    // positions are 2690 and 2700.
    EXPECT_EQ(m.position % 10, 0);
    EXPECT_GT(calls, 0);
    auto up = f.Mouse(wxEVT_LEFT_UP, 0);
    f.rail->GetEventHandler()->ProcessEvent(up);
    EXPECT_FALSE(f.rail->IsDragging());
    // A capture kept after the release would go on sending all mouse input to the rail.
    EXPECT_FALSE(f.rail->HasCapture());
}

TEST(ScrollRailGui, TrackClickPagesAndWheelAccumulates) {
    RailFixture f("light");
    f.target->Scroll(0, 150); // 1500 px
    f.rail->Sync();
    const int visible = f.rail->GetMetrics().visible;
    auto click = f.Mouse(wxEVT_LEFT_DOWN, 1); // above the thumb
    f.rail->GetEventHandler()->ProcessEvent(click);
    // A page is the visible height less 24 DIP of overlap, and at least one unit. With 300 px
    // visible at normal scale the step is 276, and 1500 - 276 = 1224 rounds to 1220.
    const int step = std::max(10, visible - f.rail->FromDIP(24));
    EXPECT_EQ(f.rail->GetMetrics().position, (1500 - step + 5) / 10 * 10);

    f.target->Scroll(0, 100);
    // Positive rotation is away from the user and scrolls up; 120 makes one notch.
    auto wheel = [&](int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.SetEventObject(f.rail);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        f.rail->GetEventHandler()->ProcessEvent(e);
    };
    wheel(60);
    EXPECT_EQ(f.rail->GetMetrics().position, 1000); // half a notch: nothing yet
    wheel(60);
    EXPECT_EQ(f.rail->GetMetrics().position, 970); // one notch up: 3 lines of 10 px
    // Two notches down are 6 lines of 10 px, so 970 becomes 1030.
    wheel(-240);
    EXPECT_EQ(f.rail->GetMetrics().position, 1030);

    // With a wheel target the target handles the wheel itself.
    int handled = 0;
    // This handler does not skip the event, so the position must stay put; a change would mean the
    // rail had scrolled as well. The event must arrive looking like the target's own, with its
    // object and id.
    f.target->Bind(wxEVT_MOUSEWHEEL, [&](wxMouseEvent& e) {
        ++handled;
        EXPECT_EQ(e.GetEventObject(), f.target);
        EXPECT_EQ(e.GetId(), f.target->GetId());
    });
    f.rail->SetWheelTarget(f.target);
    wheel(120);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(f.rail->GetMetrics().position, 1030);
}

TEST(ScrollRailGui, ComposerTextScrollsInLinesAgainstTheWheel) {
    ThemeData theme = BuildDarkTheme();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "composer", wxPoint(0, 0), wxSize(400, 200));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* host = new wxPanel(frame);
    auto* text = new wxTextCtrl(host, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    wxString body;
    for (int i = 0; i < 200; ++i) body << "line " << i << "\n";
    text->SetValue(body);
    // The rail and its theme callback refer to locals of this test, which is why the frame is
    // destroyed and pumped away before the function returns.
    auto* rail = new CwScrollRail(frame, host, text, nullptr, [&]() -> const ThemeData& { return theme; });
    rail->SetNativeScrollTarget(text);
    rail->SetTrackColour(&ThemeData::input_bg);
    sizer->Add(host, 1, wxEXPAND);
    sizer->Add(rail, 0, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    frame->Layout();
    rail->ApplyTheme();
    Pump(300);
    rail->Sync();
    EXPECT_EQ(host->GetBackgroundColour(), theme.input_bg);

    const auto before = rail->GetMetrics();
    ASSERT_TRUE(cw_rail::Scrollable(before)) << before.total << "/" << before.visible;
    // The native bar is hidden, or pushed out of the host.
    EXPECT_GE(text->GetSize().GetWidth(), host->GetClientSize().GetWidth());

    // The unit is read from the metrics, not assumed, as the height of a text line depends on the
    // font.
    rail->ScrollTo(before.unit * 10);
    Pump(50);
    const auto scrolled = rail->GetMetrics();
    EXPECT_EQ(scrolled.position, before.unit * 10);

    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.SetEventObject(rail);
    e.m_wheelRotation = -120; // towards the user: content moves up, position grows
    e.m_wheelDelta = 120;
    e.m_linesPerAction = 3;
    e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    rail->GetEventHandler()->ProcessEvent(e);
    Pump(50);
    // One notch is 3 lines: with a unit of 17 px, position 170 becomes 221.
    EXPECT_EQ(rail->GetMetrics().position, scrolled.position + 3 * scrolled.unit);
    frame->Destroy();
    Pump(20);
}

TEST(ScrollRailGui, IdleWindowWithFourRailsDoesNotRepaint) {
    ThemeData theme = BuildDarkTheme();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "idle", wxPoint(1000, 650), wxSize(560, 300));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    std::vector<CwScrollRail*> rails;
    int paints = 0;
    for (int i = 0; i < 4; ++i) {
        auto* host = new wxPanel(frame);
        auto* target = new wxScrolledWindow(host, wxID_ANY);
        target->SetScrollRate(0, 10);
        // The four contents are 1000, 1500, 2000 and 2500 px tall, so each rail has something to
        // scroll.
        target->SetVirtualSize(100, 1000 + i * 500);
        auto* rail = new CwScrollRail(frame, host, target, [&]() -> const ThemeData& { return theme; });
        rail->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
            ++paints;
            // Without Skip the rail's own paint handler would not run, and the count would be of a
            // rail that never draws.
            e.Skip();
        });
        sizer->Add(host, 1, wxEXPAND);
        sizer->Add(rail, 0, wxEXPAND);
        rails.push_back(rail);
    }
    frame->SetSizer(sizer);
    frame->Show();
    frame->Layout();
    // Wait until the first layout's paints are over: on a loaded machine they can trail
    // the show by far more than a fixed pause, and one quiet pump is not yet the end.
    int settled = paints;
    // Three quiet pumps in a row end the wait, and one new paint starts the count again. After 80
    // tries, about 12 seconds, it goes on regardless.
    for (int tries = 0, quiet = 0; tries < 80 && quiet < 3; ++tries) {
        Pump(150);
        quiet = paints == settled ? quiet + 1 : 0;
        settled = paints;
    }
    // Idle cycles and explicit syncs with nothing changed repaint nothing.
    for (int i = 0; i < 50; ++i) {
        for (CwScrollRail* r : rails) r->Sync();
        wxTheApp->ProcessIdle();
    }
    // A repaint asked for by the loop above is only delivered by the event loop, so it needs time
    // to show up in the count.
    Pump(300);
    EXPECT_EQ(paints, settled);
    frame->Destroy();
    Pump(20);
}
