#include "ui/widgets/tick_slider.h"

#include "support/event_pump.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>

#include <vector>

namespace {

struct SliderFrame {
    SliderFrame() : frame(new wxFrame(nullptr, wxID_ANY, "slider", wxPoint(40, 40), wxSize(500, 120))) {}
    ~SliderFrame() { frame->Destroy(); }
    TickSlider* Make(std::vector<int> values, std::vector<std::string> labels, int selected) {
        slider = new TickSlider(frame, std::move(values), std::move(labels), selected,
                                [this](int v) { changes.push_back(v); });
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(slider, 0, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        slider->SetSize(412, 56);
        cw_test::PumpFor(50);
        return slider;
    }
    void Mouse(wxEventType type, int x) {
        wxMouseEvent e(type);
        e.SetEventObject(slider);
        e.m_x = x;
        e.m_y = 20;
        slider->GetEventHandler()->ProcessEvent(e);
    }
    wxFrame* frame;
    TickSlider* slider = nullptr;
    std::vector<int> changes;
};

} // namespace

TEST(TickSliderGui, ChoosesTheNearestTickAndReportsEachChangeOnce) {
    SliderFrame f;
    TickSlider* s = f.Make({4096, 8192, 16384, 32768, 65536, 131072, 262144},
                           {"4k", "8k", "16k", "32k", "64k", "128k", "256k"}, 20000);
    EXPECT_EQ(s->SelectedValue(), 16384);
    EXPECT_TRUE(f.changes.empty()) << "the first choice is not reported";
    EXPECT_GE(s->GetMinSize().x, 380);

    f.Mouse(wxEVT_MOTION, 396); // no drag: nothing
    EXPECT_TRUE(f.changes.empty());
    f.Mouse(wxEVT_LEFT_DOWN, 150); // near tick 2: the tick already chosen
    EXPECT_TRUE(f.changes.empty());
    for (int x : {160, 200, 210, 230, 260, 270, 900, 1000, -40})
        f.Mouse(wxEVT_MOTION, x);
    EXPECT_EQ(f.changes, (std::vector<int>{32768, 65536, 262144, 4096}));
    f.Mouse(wxEVT_LEFT_UP, -40);
    f.Mouse(wxEVT_MOTION, 396);
    EXPECT_EQ(f.changes.size(), 4u) << "the drag ended with the button";

    f.Mouse(wxEVT_LEFT_DOWN, 79);
    wxMouseCaptureLostEvent lost(s->GetId());
    s->GetEventHandler()->ProcessEvent(lost);
    f.Mouse(wxEVT_MOTION, 396);
    EXPECT_EQ(f.changes, (std::vector<int>{32768, 65536, 262144, 4096, 8192}));
    if (s->HasCapture())
        s->ReleaseMouse();
}

TEST(TickSliderGui, AnEmptyListBecomesOneTickOfTheStoredValue) {
    SliderFrame f;
    TickSlider* s = f.Make({}, {"ignored"}, 17);
    EXPECT_EQ(s->Values(), std::vector<int>{17});
    f.Mouse(wxEVT_LEFT_DOWN, 300);
    f.Mouse(wxEVT_MOTION, 0);
    f.Mouse(wxEVT_LEFT_UP, 0);
    EXPECT_EQ(s->SelectedValue(), 17);
    EXPECT_TRUE(f.changes.empty());
    s->SetColours(*wxRED, *wxGREEN, *wxWHITE, *wxBLUE);
    s->Update(); // paints without the list of labels it was given
}
