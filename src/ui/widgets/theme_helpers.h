// Shared helpers that make the dialogs look alike: recursive recolouring, title bars, the two
// button styles, divider lines and a check list. GUI thread only.
#pragma once

#include <wx/checklst.h>
#include <wx/string.h>

struct ThemeData;
class wxButton;
class wxColour;
class wxPanel;
class wxTopLevelWindow;
class wxWindow;

// Labels get the text colour, buttons the button colours, in every nested child of window.
void ApplyThemeRecursive(wxWindow* window, const wxColour& text, const wxColour& buttonBackground,
                         const wxColour& buttonText);

// Dark or light title bar: asks the window manager for that variant of its decoration, now
// and whenever the window is realized again. Callers pass dark = the theme is not exactly
// "light". Nothing happens for a null window or one without its native window yet.
void ApplyDarkTitleBar(wxTopLevelWindow* window, bool dark);
// The same for every top-level window that nobody themes (message boxes, file choosers),
// from the next one shown on.
void ApplyDarkTitleBarByDefault(bool dark);

// Flat buttons owned by parent: accent (accent on on_accent) and secondary (surface on
// text_muted), 10 pt semi-bold, 32 px high or the given height.
wxButton* MakeAccentButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme);
wxButton* MakeSecondaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme);
wxButton* MakeAccentButtonSized(wxWindow* parent, int id, const wxString& label, const ThemeData& theme,
                                int height);
wxButton* MakeSecondaryButtonSized(wxWindow* parent, int id, const wxString& label, const ThemeData& theme,
                                   int height);

// A one-pixel line in the divider colour; put it in a sizer with wxEXPAND.
wxPanel* MakeDividerLine(wxWindow* parent, const ThemeData& theme);

// The model list of the connection editor. GTK draws the check boxes of selected rows itself,
// so nothing needs repainting over the selection here. Its best size is fixed: a catalogue can
// hold thousands of rows, and measuring every label at each layout of the dialog is what made
// a search keystroke slow; the list takes its size from the sizer anyway.
class CwModelCheckList : public wxCheckListBox {
public:
    using wxCheckListBox::wxCheckListBox;

protected:
    wxSize DoGetBestSize() const override { return FromDIP(wxSize(120, 100)); }
};
