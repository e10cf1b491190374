// The built-in glyph icons as SVG text, recoloured for a theme.
#pragma once

#include <wx/colour.h>

#include <string>

namespace ThemedIcon {
enum : int { Settings = 0, Attach = 1, Agent = 2, Eject = 3 };
}

// Placeholder colours inside the icon text.
inline constexpr const char* kIconGlyphPlaceholder = "#D0D5DC";
inline constexpr const char* kIconSecondPlaceholder = "#7EE8A8";

// The icon's SVG text as stored; empty for a kind outside 0..3.
const std::string& CwThemedIconSource(int kind);

// The icon's SVG text with the glyph colour (and the second colour, or the glyph colour when
// second is invalid) in place of the placeholders; empty for an unknown kind.
std::string CwThemedIconSvg(int kind, const wxColour& glyph, const wxColour& second);
