// The header bar across the top of a main window: sidebar toggle and title, the model pill
// (brackets, status dot, model name, protocol badge, thinking mode), the context meter and
// the New Chat, Settings and About buttons, with a one-pixel divider below. GUI thread only.
#pragma once

#include <wx/panel.h>

class wxBoxSizer;
class wxButton;
class wxStaticText;
class wxPaintEvent;
struct ThemeData;

// The model state dot. The colours are fixed; writers set m_ready and call Refresh.
class StatusDot : public wxPanel {
public:
    StatusDot(wxWindow* parent, int diameter);

    bool m_ready = true;
    int m_diameter = 10;
    wxColour m_readyColour{94, 181, 247};
    wxColour m_idleColour{109, 127, 142};

    void OnPaint(wxPaintEvent& event);
};

struct HeaderBarWidgets {
    wxPanel* panel = nullptr;
    wxStaticText* title = nullptr;
    wxPanel* modelPill = nullptr;
    wxStaticText* pillOpen = nullptr;
    wxStaticText* modelLabel = nullptr;
    wxStaticText* pillClose = nullptr;
    StatusDot* statusDot = nullptr;
    wxStaticText* protocolBadge = nullptr;
    wxStaticText* thinkingLabel = nullptr;
    wxStaticText* contextMeter = nullptr;
    wxButton* sidebarToggle = nullptr;
    wxButton* newChatButton = nullptr;
    wxButton* settingsButton = nullptr;
    wxButton* aboutButton = nullptr;
    wxPanel* divider = nullptr;
};

// Adds the header panel and the divider to rootSizer.
HeaderBarWidgets BuildHeaderBar(wxWindow* parent, wxBoxSizer* rootSizer, const ThemeData& theme);

// The pill's monospaced font.
wxFont HeaderPillFont();

// Fits the header to its width again, after the model label's text or the context meter
// changed (its size events do it by themselves). The model label takes the width its text
// wants while the header has room, and gives way (elided in the middle) down to a few
// characters before anything else is cut; the header's minimum width is what it needs with
// the label at that floor.
void RefitHeaderBar(wxWindow* headerPanel);
