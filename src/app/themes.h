// Theme palettes: one ThemeData (an id and 28 colours) paints every window and dialog.
// Built and read on the GUI thread; GetThemeList may be called from any thread.
#pragma once

#include <wx/colour.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

struct ThemeData {
    std::string name; // theme id; "system" for the system theme whatever palette it carries

    // Slots 0..27, in this order; other code refers to a colour by its slot number.
    wxColour window_bg;
    wxColour header_bg;
    wxColour sidebar_bg;
    wxColour input_bg;
    wxColour icon_button_bg;
    wxColour surface;
    wxColour black;
    wxColour text;
    wxColour text_muted;
    wxColour accent;
    wxColour on_accent;
    wxColour danger;
    wxColour on_danger;
    wxColour divider;
    wxColour accent_tint;
    wxColour surface_alt;
    wxColour accent_tint_soft;
    wxColour attachment_accent;
    wxColour badge_bg;
    wxColour user_accent;
    wxColour assistant_accent;
    wxColour warm_accent;
    wxColour notice_text;
    wxColour thinking_text;
    wxColour code_text;
    wxColour heading_text;
    wxColour code_frame;
    wxColour rule_line;
};

inline constexpr int kThemeSlotCount = 28;
using ThemeColourMember = wxColour ThemeData::*;

// The colour members in slot order (slot n is element n).
const std::array<ThemeColourMember, kThemeSlotCount>& ThemeSlots();

// (theme id, display name)
using ThemeListEntry = std::pair<std::string, std::string>;

// The 13 themes in menu order; built once, never changed.
const std::vector<ThemeListEntry>& GetThemeList();

// The palette of a theme id (exact, case-sensitive). Unknown ids give the dark palette named
// "dark". "system" asks the desktop whether apps use a light theme.
ThemeData ResolveTheme(const std::string& id);

// ResolveTheme with the desktop setting given instead of queried.
ThemeData ResolveThemeForAppearance(const std::string& id, bool systemUsesLight);

// Whether the desktop asks for a light theme. Without a GUI application (no display to ask)
// the answer is "dark", as when the setting is missing.
bool SystemAppsUseLightTheme();

ThemeData BuildDarkTheme();
ThemeData BuildLightTheme();
ThemeData BuildNordTheme();
ThemeData BuildNordLightTheme();
ThemeData BuildAyuMirageTheme();
ThemeData BuildCobalt2Theme();
ThemeData BuildOneDarkTheme();
ThemeData BuildDraculaTheme();
ThemeData BuildTokyoNightTheme();
ThemeData BuildRosePineMoonTheme();
ThemeData BuildRosePineDawnTheme();
ThemeData BuildRetroHiFiTheme();

// Per channel (a x aPercent + b x (100 - aPercent) + 50) / 100, opaque.
wxColour CwMixColours(const wxColour& a, int aPercent, const wxColour& b);
// Per channel (a + b) >> 1, opaque.
wxColour CwMeanColour(const wxColour& a, const wxColour& b);
// Hover and "active" glyph colour: assistant_accent for the theme named exactly "dark",
// accent for every other theme (the system theme included).
const wxColour& CwHoverAccent(const ThemeData& theme);
