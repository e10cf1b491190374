// The activity strip in a real window under Xvfb, with an injected clock and the ticker
// driven by hand: a quick tool never shows the strip, a long one shows after its first tick
// with the line the tracker builds, and ending hides it again.
#include "ui/mainwindow/activity_strip.h"

#include "app/themes.h"
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

namespace {

constexpr int64_t kSec = 1000000000LL;

struct StripWindow {
    StripWindow() {
        frame = new wxFrame(nullptr, wxID_ANY, "strip", wxDefaultPosition, wxSize(700, 200));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        frame->SetSizer(sizer);
        strip = std::make_unique<ActivityStrip>(frame, frame, BuildDarkTheme(), [this] { return now; });
        sizer->Add(strip->m_panel, 0, wxEXPAND);
        frame->Show();
        cw_test::PumpWindowsFor(30);
    }
    ~StripWindow() {
        strip.reset();
        frame->Destroy();
    }
    int64_t now = 100 * kSec;
    wxFrame* frame;
    std::unique_ptr<ActivityStrip> strip;
};

} // namespace

TEST(ActivityStripGui, QuickToolNeverShowsLongToolShowsAfterItsTick) {
    // RequestUserAttention yields through the active loop, which the test main lacks.
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    StripWindow w;
    ActivityStrip& strip = *w.strip;
    strip.Start("Running grep", 300, false);
    EXPECT_TRUE(strip.IsTicking());
    w.now += kSec / 2;
    strip.Stop();
    EXPECT_FALSE(strip.m_panel->IsShown());
    EXPECT_FALSE(strip.IsTicking());
    EXPECT_FALSE(strip.IsActive());

    strip.Start("Running powershell", 120, false);
    EXPECT_FALSE(strip.m_panel->IsShown());
    w.now += 61 * kSec;
    strip.OnTick();
    EXPECT_TRUE(strip.m_panel->IsShown());
    EXPECT_EQ(strip.Label()->GetLabel().utf8_string(),
              "Running powershell  \xC2\xB7  1:01 / 2:00  \xC2\xB7  Stop cancels  \xC2\xB7  "
              "\xE2\x9A\xA0 timeout in 0:59");
    strip.SetDetail("Downloading 45.5% done");
    EXPECT_EQ(strip.Gauge()->GetValue(), 46);
    EXPECT_DOUBLE_EQ(strip.ElapsedSeconds(), 61.0);
    strip.Stop();
    EXPECT_FALSE(strip.m_panel->IsShown());
    EXPECT_EQ(strip.ElapsedSeconds(), 0);
}

TEST(ActivityStripGui, ThemeAgainKeepsTheFontSize) {
    StripWindow w;
    const int size = w.strip->Label()->GetFont().GetPointSize();
    w.strip->ApplyTheme(BuildDarkTheme());
    w.strip->ApplyTheme(BuildDarkTheme());
    EXPECT_EQ(w.strip->Label()->GetFont().GetPointSize(), size);
}
