// Colour choices of the small themed widgets (icon buttons, hover tiles), apart from the
// widgets so they can be checked without a display.
#pragma once

#include <wx/colour.h>

struct ThemeData;

// The colours of one icon button, by state.
struct IconButtonColours {
    wxColour background;
    wxColour normal;
    wxColour hover;
    wxColour focus;
    wxColour pressed;
    wxColour disabled;
};

// A glyph button on the given background.
IconButtonColours CwIconButtonColours(const ThemeData& theme, const wxColour& background);

// The agent-mode toggle, off or on.
IconButtonColours CwAgentButtonColours(const ThemeData& theme, bool agentOn);

// Background of a hover tile: its resting colour, or 91 % of it with 9 % text while hovered.
wxColour CwHoverTileColour(const wxColour& base, const wxColour& text, bool hovered);
