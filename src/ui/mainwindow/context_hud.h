// ContextHud: the borderless context statistics popup over the bottom-right corner of the
// chat area. It lays out and paints a ready-made HudModel (sections with a title, a summary,
// a bar and label/value rows) in a monospaced font, scrolls with the wheel when taller than
// the screen allows, and ends in a row of text buttons: Copy stats, Open log (when there is
// a statistics folder) and Close. A GTK popup is override-redirect and never takes the
// keyboard focus, so clicks on it leave the focus in the main window. The main window
// creates, places, refreshes and destroys it. GUI thread only.
#pragma once

#include "app/themes.h"
#include "mainwindow/usage_texts.h"

#include <wx/font.h>
#include <wx/popupwin.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

class wxDC;

class ContextHud : public wxPopupWindow {
public:
    struct Actions {
        std::function<void()> openLog; // empty: no Open log button
        std::function<void()> close;   // empty: Close only hides the popup
    };
    struct HudButton {
        wxString label;
        wxRect rect; // set by every paint, used for hit-testing
        bool alignRight = false;
        std::function<void()> action;
    };

    ContextHud(wxWindow* parent, const ThemeData& theme, HudModel model, Actions actions);
    ~ContextHud() override;

    // The size the popup should have now.
    wxSize ComputeSize();
    // Moves the popup into its anchor's bottom-right corner (only when it is not there).
    void PositionNearAnchor();
    void SetTheme(const ThemeData& theme);
    void SetOpenLogAction(std::function<void()> openLog);
    void UpdateModel(HudModel model);
    void RebuildButtons();
    // A click must not move the keyboard focus out of the main window.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    wxWindow* m_anchor = nullptr; // not owned

    // For the window and tests.
    const HudModel& Model() const { return m_model; }
    const std::vector<HudButton>& Buttons() const { return m_buttons; }
    // The label the button shows now ("[ Copied ]" for a while after Copy stats).
    wxString ShownLabel(size_t index) const;
    int ScrollOffset() const { return m_scroll; }
    int LineHeight() const { return m_lineHeight; }
    int ContentHeight() const { return m_contentHeight; }
    int VisibleHeight() const;

private:
    void ComputeLayout();
    void CopyStats();
    void Close();
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);
    void DrawBar(wxDC& dc, int x, int y, int width, double fraction, const wxColour& fill,
                 const wxColour& track);
    void DrawClipped(wxDC& dc, const wxString& text, int x, int y, int maxWidth);
    wxRect DisplayArea() const;

    ThemeData m_theme;
    HudModel m_model;
    Actions m_actions;
    wxFont m_font;
    wxFont m_boldFont;
    int m_inset = 0;
    int m_lineHeight = 0;
    int m_charHeight = 0;
    int m_gap = 0;
    int m_minBarWidth = 0;
    int m_barHeight = 0;
    int m_labelWidth = 0;
    int m_valueWidth = 0;
    int m_bestWidth = 0;
    int m_contentHeight = 0;
    int m_footerHeight = 0;
    int m_scroll = 0;
    std::vector<HudButton> m_buttons;
    int m_hoverIndex = -1;
    wxTimer m_copiedTimer;
    bool m_copied = false;
};
