// A vertically scrolled window whose controls all live in one panel inside it. GTK moves each
// direct child of a scrolled window on every scroll step, hidden ones too, and reports every
// hidden one as a critical error; with one child that is always shown there is nothing to
// report. GUI thread only.
#pragma once

#include <wx/scrolwin.h>

class wxPanel;
class wxSizer;

class CwScrolledPanel : public wxScrolledWindow {
public:
    explicit CwScrolledPanel(wxWindow* parent, long style = wxVSCROLL);

    // The parent of every control of the scrolled area.
    wxPanel* Content() const { return m_content; }
    // The content's sizer; the scrolled area fits it.
    void SetContentSizer(wxSizer* sizer);
    // Lays the content out again after controls in it were shown or hidden, and fits the
    // scrolled area to it.
    void Refit();
    // The content takes the colour too.
    bool SetBackgroundColour(const wxColour& colour) override;

private:
    wxPanel* m_content = nullptr;
};
