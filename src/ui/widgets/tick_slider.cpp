/*
 * Draws a slider that can rest only on given values, and reports a newly chosen one through a
 * callback. A press or drag passes its x position to SelectNearestTick, which changes the selected
 * index, and OnPaint derives the fill, thumb and highlighted label from that index. Painting and
 * hit testing both use the current client width, so they agree after a resize.
 */
#include "ui/widgets/tick_slider.h"

#include "app/tick_slider_geometry.h"

#include <wx/dcbuffer.h>

namespace {
// Pixels from the top of the panel: the track covers 14 to 19, the thumb with its gap 6 to 26, and
// the labels start at 31.
constexpr int kTrackTop = 14;
constexpr int kTrackHeight = 5;
constexpr double kTrackRadius = 2.0;
constexpr int kThumbY = 16;
constexpr int kThumbGap = 10;
constexpr int kThumbRadius = 8;
constexpr int kLabelTop = 31;
constexpr int kLabelPoints = 8;
} // namespace

TickSlider::TickSlider(wxWindow* parent, std::vector<int> values, std::vector<std::string> labels,
                       int selectedValue, std::function<void(int)> onChange)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 56), wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_values(std::move(values)), m_labels(std::move(labels)), m_onChange(std::move(onChange)) {
    // At least one value is kept, so the selected index always has an entry to refer to.
    if (m_values.empty()) {
        m_values = {selectedValue};
        m_labels = {std::to_string(selectedValue)};
    }
    // OnPaint reads one label per value: with three values and two labels the third is blank, and
    // surplus labels are dropped.
    m_labels.resize(m_values.size());
    m_selectedIndex = cw_tick::NearestValueIndex(m_values, selectedValue);
    // Needed by the buffered paint DC; OnPaint fills the whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(380, 56));
    Bind(wxEVT_PAINT, &TickSlider::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &TickSlider::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &TickSlider::OnLeftUp, this);
    Bind(wxEVT_MOTION, &TickSlider::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &TickSlider::OnCaptureLost, this);
    Bind(wxEVT_SIZE, &TickSlider::OnSize, this);
}

TickSlider::~TickSlider() {
    // A window must not be destroyed while it holds the mouse capture, which is the case if it
    // goes away during a drag.
    if (HasCapture())
        ReleaseMouse();
}

void TickSlider::SetColours(const wxColour& track, const wxColour& accent, const wxColour& activeLabel,
                            const wxColour& label) {
    m_trackColour = track;
    m_fillColour = accent;
    m_thumbColour = accent;
    m_activeLabelColour = activeLabel;
    m_labelColour = label;
    Refresh();
}

void TickSlider::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int n = int(m_values.size());
    const wxColour background = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);

    const int chosenX = cw_tick::TickX(m_selectedIndex, n, size.x);
    dc.SetBrush(wxBrush(m_trackColour));
    dc.DrawRoundedRectangle(cw_tick::kEdgeMargin, kTrackTop, size.x - 2 * cw_tick::kEdgeMargin, kTrackHeight,
                            kTrackRadius);
    // At the left end the fill would have no width, so it is left out.
    if (chosenX > cw_tick::kEdgeMargin) {
        dc.SetBrush(wxBrush(m_fillColour));
        dc.DrawRoundedRectangle(cw_tick::kEdgeMargin, kTrackTop, chosenX - cw_tick::kEdgeMargin, kTrackHeight,
                                kTrackRadius);
    }
    // Drawn over the track and under the thumb: radius 10 in the background colour beneath radius
    // 8 leaves a ring of 2 pixels that separates the two.
    dc.SetBrush(wxBrush(background));
    dc.DrawCircle(chosenX, kThumbY, kThumbGap);
    dc.SetBrush(wxBrush(m_thumbColour));
    dc.DrawCircle(chosenX, kThumbY, kThumbRadius);

    wxFont font = GetFont();
    font.SetPointSize(kLabelPoints);
    dc.SetFont(font);
    for (int i = 0; i < n; ++i) {
        const wxString label = wxString::FromUTF8(m_labels[size_t(i)]);
        dc.SetTextForeground(i == m_selectedIndex ? m_activeLabelColour : m_labelColour);
        const int width = dc.GetTextExtent(label).x;
        dc.DrawText(label, cw_tick::TickX(i, n, size.x) - width / 2, kLabelTop);
    }
}

void TickSlider::SelectNearestTick(int x) {
    const int index = cw_tick::NearestTickIndex(x, int(m_values.size()), GetClientSize().x);
    // Moving within the reach of the same tick does nothing, so a drag calls the callback once per
    // change and not once per mouse event. The index is stored before the call.
    if (index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    Refresh();
    if (m_onChange)
        m_onChange(m_values[size_t(index)]);
}

void TickSlider::OnLeftDown(wxMouseEvent& event) {
    m_dragging = true;
    // Capturing keeps the motion and release events coming when the pointer leaves the panel
    // during a drag.
    if (!HasCapture())
        CaptureMouse();
    SelectNearestTick(event.GetX());
}

void TickSlider::OnMotion(wxMouseEvent& event) {
    if (m_dragging)
        SelectNearestTick(event.GetX());
}

void TickSlider::OnLeftUp(wxMouseEvent&) {
    if (!m_dragging)
        return;
    m_dragging = false;
    if (HasCapture())
        ReleaseMouse();
}

void TickSlider::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone here, so only the drag ends; the selection stays where it was.
    m_dragging = false;
}

void TickSlider::OnSize(wxSizeEvent& event) {
    // Tick positions depend on the width, so a resize moves everything and needs a full repaint.
    Refresh();
    event.Skip();
}
