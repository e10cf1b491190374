// Themed glyph icons on buttons (settings, attach, agent mode, eject). GUI thread only.
#pragma once

#include "app/themed_icon_svg.h"
#include "app/widget_colours.h"

#include <wx/bmpbndl.h>

struct ThemeData;
class wxAnyButton;
class wxWindow;

// One icon (a ThemedIcon kind) in the glyph colour (second colour: invalid = glyph) at the
// given size; an empty bundle for an unknown kind.
wxBitmapBundle MakeThemedIconBitmap(int kind, const wxColour& glyph, const wxColour& second, wxSize size);

// Background, foreground and the five state bitmaps of a glyph button; null is ignored.
void ApplyIconButtonColours(wxAnyButton* button, int kind, const IconButtonColours& colours);

// A glyph button on the given background in the theme's colours; non-buttons are ignored.
void ApplyIconButtonTheme(wxWindow* button, int kind, const ThemeData& theme, const wxColour& background);

// The agent-mode toggle, off or on.
void ApplyAgentButtonTheme(wxAnyButton* button, const ThemeData& theme, bool agentOn);
