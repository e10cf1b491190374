/*
 * Derives the state colours of small widgets from a theme.
 */
#include "app/widget_colours.h"

#include "app/themes.h"

IconButtonColours CwIconButtonColours(const ThemeData& theme, const wxColour& background) {
    IconButtonColours c;
    c.background = background;
    c.normal = theme.text_muted;
    c.hover = CwHoverAccent(theme);
    c.focus = theme.text;
    c.pressed = theme.accent;
    c.disabled = CwMeanColour(background, theme.text_muted);
    return c;
}

IconButtonColours CwAgentButtonColours(const ThemeData& theme, bool agentOn) {
    const wxColour& a = CwHoverAccent(theme);
    IconButtonColours c;
    c.background = theme.icon_button_bg;
    c.normal = agentOn ? a : theme.text_muted;
    // When on, these states match normal, so the button keeps one colour; when off they switch to
    // the text colour.
    c.hover = c.focus = c.pressed = agentOn ? a : theme.text;
    c.disabled = CwMeanColour(theme.icon_button_bg, agentOn ? a : theme.text_muted);
    return c;
}

wxColour CwHoverTileColour(const wxColour& base, const wxColour& text, bool hovered) {
    // Base 23 and text 245 give 43. The resting branch rebuilds the colour without its alpha, so
    // both results are opaque.
    return hovered ? CwMixColours(base, 91, text) : wxColour(base.Red(), base.Green(), base.Blue());
}
