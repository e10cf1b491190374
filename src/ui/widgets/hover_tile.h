// Hover effects for flat buttons without subclassing them. The handlers live as long as the
// button. GUI thread only.
#pragma once

#include "app/themes.h"

#include <wx/colour.h>

#include <functional>
#include <memory>

class wxButton;

namespace CwHoverTile {

using ThemeGetter = std::function<const ThemeData&()>;
using ColourGetter = std::function<wxColour(const ThemeData&)>;
using HoverCallback = std::function<void(bool)>;

struct TileState {
    wxButton* button = nullptr;
    ThemeGetter theme;
    ColourGetter colour;
    HoverCallback onHover;
};

struct GlyphState {
    wxButton* button = nullptr;
    HoverCallback onHover;
    std::shared_ptr<bool> hovered;
};

// The button's background leans 9 % toward the text colour while the pointer is over it
// (never while disabled). Does nothing for a null button or an empty getter.
void Bind(wxButton* button, ThemeGetter theme, ColourGetter colour, HoverCallback onHover);

// Reports the hover state of a glyph button to onHover when it changes.
void BindGlyph(wxButton* button, HoverCallback onHover);

void ApplyTileState(const TileState& state, bool hovered);
void ApplyGlyphState(const GlyphState& state, bool hovered);

} // namespace CwHoverTile
