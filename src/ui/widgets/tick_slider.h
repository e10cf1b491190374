// A small owner-drawn control that chooses one of a short fixed list of values, each a
// labelled tick under a horizontal track. It knows nothing of what its values mean: it
// reports the chosen value through its callback and paints in colours its owner sets.
// GUI thread only.
#pragma once

#include <wx/colour.h>
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

class TickSlider : public wxPanel {
public:
    // labels holds one entry per value. No values: one tick of selectedValue, labelled with
    // its number. The tick nearest to selectedValue is chosen (the lower on a tie) without a
    // callback.
    TickSlider(wxWindow* parent, std::vector<int> values, std::vector<std::string> labels, int selectedValue,
               std::function<void(int)> onChange);
    ~TickSlider() override;

    void SetColours(const wxColour& track, const wxColour& accent, const wxColour& activeLabel,
                    const wxColour& label);

    int SelectedIndex() const { return m_selectedIndex; }
    int SelectedValue() const { return m_values[size_t(m_selectedIndex)]; }
    const std::vector<int>& Values() const { return m_values; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnSize(wxSizeEvent& event);
    void SelectNearestTick(int x);

    std::vector<int> m_values;
    std::vector<std::string> m_labels;
    std::function<void(int)> m_onChange;
    int m_selectedIndex = 0;
    bool m_dragging = false;
    wxColour m_trackColour{55, 65, 80};
    wxColour m_fillColour{94, 181, 247};
    wxColour m_thumbColour{94, 181, 247};
    wxColour m_activeLabelColour{245, 245, 245};
    wxColour m_labelColour{109, 127, 142};
};
