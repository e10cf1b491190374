/*
 * Turns a button's mouse and click events into one hovered flag and shows it as a new background
 * (tile) or a report to a callback (glyph). BindFour gives each of its four handlers a copy of the
 * state, so the getters and callbacks stay alive with the handlers.
 */
#include "ui/widgets/hover_tile.h"

#include "app/widget_colours.h"

#include <wx/button.h>

namespace CwHoverTile {

namespace {

// Enter and motion mean hovered; leave and click mean not. Each handler passes the event on.
template <typename Apply> void BindFour(wxButton* button, Apply apply) {
    button->Bind(wxEVT_ENTER_WINDOW, [apply](wxMouseEvent& e) {
        apply(true);
        e.Skip();
    });
    button->Bind(wxEVT_MOTION, [apply](wxMouseEvent& e) {
        apply(true);
        e.Skip();
    });
    button->Bind(wxEVT_LEAVE_WINDOW, [apply](wxMouseEvent& e) {
        apply(false);
        e.Skip();
    });
    button->Bind(wxEVT_BUTTON, [apply](wxCommandEvent& e) {
        apply(false);
        e.Skip();
    });
}

} // namespace

void ApplyTileState(const TileState& state, bool hovered) {
    // A disabled button counts as not hovered, so the next event over it brings the plain colour
    // back.
    hovered = hovered && state.button->IsEnabled();
    const ThemeData& theme = state.theme();
    const wxColour tile = CwHoverTileColour(state.colour(theme), theme.text, hovered);
    // The button's own background remembers the last state: motion events repeat, and those that
    // change no colour end here, before the callback and the repaint.
    if (state.button->GetBackgroundColour() == tile) return;
    state.button->SetBackgroundColour(tile);
    if (state.onHover) state.onHover(hovered);
    state.button->Refresh();
}

void ApplyGlyphState(const GlyphState& state, bool hovered) {
    hovered = hovered && state.button->IsEnabled();
    if (*state.hovered == hovered) return;
    *state.hovered = hovered;
    if (state.onHover) state.onHover(hovered);
    state.button->Refresh();
}

void Bind(wxButton* button, ThemeGetter theme, ColourGetter colour, HoverCallback onHover) {
    if (!button || !theme || !colour) return;
    const TileState state{button, std::move(theme), std::move(colour), std::move(onHover)};
    BindFour(button, [state](bool hovered) { ApplyTileState(state, hovered); });
}

void BindGlyph(wxButton* button, HoverCallback onHover) {
    if (!button) return;
    // The flag is shared because the handlers hold separate copies of the state: what enter sets,
    // leave must see.
    const GlyphState state{button, std::move(onHover), std::make_shared<bool>(false)};
    BindFour(button, [state](bool hovered) { ApplyGlyphState(state, hovered); });
}

} // namespace CwHoverTile
