/*
 * Turns generated SVG text into bitmaps and puts them on buttons. The two theme functions only
 * choose a colour set; ApplyIconButtonColours does the work for both.
 */
#include "ui/widgets/themed_icons.h"

#include "app/themes.h"

#include <wx/anybutton.h>

wxBitmapBundle MakeThemedIconBitmap(int kind, const wxColour& glyph, const wxColour& second, wxSize size) {
    const std::string svg = CwThemedIconSvg(kind, glyph, second);
    if (svg.empty()) return wxBitmapBundle();
    return wxBitmapBundle::FromSVG(svg.c_str(), size);
}

void ApplyIconButtonColours(wxAnyButton* button, int kind, const IconButtonColours& colours) {
    if (!button) return;
    button->SetBackgroundColour(colours.background);
    button->SetForegroundColour(colours.normal);
    const wxSize size(24, 24);
    // The colour is part of the SVG, so the foreground colour does not tint the icon and each
    // button state needs its own bitmap.
    auto icon = [&](const wxColour& c) { return MakeThemedIconBitmap(kind, c, wxNullColour, size); };
    button->SetBitmap(icon(colours.normal), wxLEFT);
    button->SetBitmapCurrent(icon(colours.hover));
    button->SetBitmapFocus(icon(colours.focus));
    button->SetBitmapPressed(icon(colours.pressed));
    button->SetBitmapDisabled(icon(colours.disabled));
    button->SetBitmapMargins(0, 0);
    button->Refresh();
}

void ApplyIconButtonTheme(wxWindow* button, int kind, const ThemeData& theme, const wxColour& background) {
    // A null window or one that is not a button gives a null cast, which ApplyIconButtonColours
    // ignores.
    ApplyIconButtonColours(dynamic_cast<wxAnyButton*>(button), kind, CwIconButtonColours(theme, background));
}

void ApplyAgentButtonTheme(wxAnyButton* button, const ThemeData& theme, bool agentOn) {
    ApplyIconButtonColours(button, ThemedIcon::Agent, CwAgentButtonColours(theme, agentOn));
}
