/*
 * Builds the flat buttons and divider lines of the dialogs and recolours existing window trees.
 * The button makers all end in MakeFlatButton, whose FlatButton remembers the colour it was given
 * and derives the one it shows from that, the background and the enabled state. Recolouring goes
 * through the same virtual setters, so disabled buttons stay dimmed after a theme change. The
 * title bar calls are passed on to the platform layer.
 */
#include "ui/widgets/theme_helpers.h"

#include "app/themes.h"
#include "platform/gtk_windows.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

namespace {

// GTK keeps a custom label colour when a button is disabled, so a disabled flat button would
// look enabled; it shows its label halfway to the background instead.
class FlatButton : public wxButton {
public:
    using wxButton::wxButton;

    // Stores the full colour before showing a derived one. Reading the colour back from the button
    // instead would dim an already dimmed label again.
    bool SetForegroundColour(const wxColour& colour) override {
        m_label = colour;
        return wxButton::SetForegroundColour(LabelFor(IsThisEnabled()));
    }
    bool SetBackgroundColour(const wxColour& colour) override {
        const bool changed = wxButton::SetBackgroundColour(colour);
        // The dimmed label is a mix with the background, so a new background needs a new mix.
        // Before a label colour is set there is nothing to mix and the native one stays.
        if (m_label.IsOk()) wxButton::SetForegroundColour(LabelFor(IsThisEnabled()));
        return changed;
    }

protected:
    void DoEnable(bool enable) override {
        wxButton::DoEnable(enable);
        // Uses the state being applied, and restores the stored colour when the button is enabled
        // again.
        if (m_label.IsOk()) wxButton::SetForegroundColour(LabelFor(enable));
    }

private:
    wxColour LabelFor(bool enabled) const {
        // Mixing needs two valid colours; without them the stored colour is used as it is. When
        // disabled, a channel of 200 on a background of 100 shows as 150.
        if (enabled || !m_label.IsOk() || !GetBackgroundColour().IsOk()) return m_label;
        return CwMeanColour(m_label, GetBackgroundColour());
    }

    wxColour m_label;
};

wxButton* MakeFlatButton(wxWindow* parent, int id, const wxString& label, const wxColour& bg,
                         const wxColour& fg, int height) {
    // A width of -1 leaves the width to the label; only the height is fixed.
    auto* button = new FlatButton(parent, id, label, wxDefaultPosition, wxSize(-1, height), wxBORDER_NONE);
    wxFont font = button->GetFont();
    font.SetPointSize(10);
    font.SetNumericWeight(600);
    button->SetFont(font);
    button->SetBackgroundColour(bg);
    button->SetForegroundColour(fg);
    return button;
}

} // namespace

void ApplyThemeRecursive(wxWindow* window, const wxColour& text, const wxColour& buttonBackground,
                         const wxColour& buttonText) {
    if (!window) return;
    // The window itself is not recoloured, only what is below it.
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            label->SetForegroundColour(text);
        } else if (auto* button = dynamic_cast<wxButton*>(child)) {
            button->SetBackgroundColour(buttonBackground);
            button->SetForegroundColour(buttonText);
        }
        // Children of any type are descended into, so labels and buttons inside nested panels are
        // reached too.
        if (!child->GetChildren().empty()) ApplyThemeRecursive(child, text, buttonBackground, buttonText);
    }
}

void ApplyDarkTitleBar(wxTopLevelWindow* window, bool dark) {
    if (!window || !window->GetHandle()) return;
    cw_platform::SetTitleBarVariant(window->GetHandle(), dark);
}

void ApplyDarkTitleBarByDefault(bool dark) {
    cw_platform::SetDefaultTitleBarVariant(dark);
}

wxButton* MakeAccentButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme) {
    return MakeAccentButtonSized(parent, id, label, theme, 32);
}

wxButton* MakeSecondaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme) {
    return MakeSecondaryButtonSized(parent, id, label, theme, 32);
}

wxButton* MakeAccentButtonSized(wxWindow* parent, int id, const wxString& label, const ThemeData& theme,
                                int height) {
    return MakeFlatButton(parent, id, label, theme.accent, theme.on_accent, height);
}

wxButton* MakeSecondaryButtonSized(wxWindow* parent, int id, const wxString& label, const ThemeData& theme,
                                   int height) {
    return MakeFlatButton(parent, id, label, theme.surface, theme.text_muted, height);
}

wxPanel* MakeDividerLine(wxWindow* parent, const ThemeData& theme) {
    auto* line = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxBORDER_NONE | wxTAB_TRAVERSAL);
    line->SetBackgroundColour(theme.divider);
    // A sizer may stretch the width, never the height.
    line->SetMinSize(wxSize(-1, 1));
    line->SetMaxSize(wxSize(-1, 1));
    return line;
}
