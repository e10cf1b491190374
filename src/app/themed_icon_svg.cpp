/*
 * Keeps four icons as SVG text and recolours them on request. CwThemedIconSource picks an icon by
 * its index, and CwThemedIconSvg copies that text and swaps the placeholder colours for the
 * caller's. The stored icons are constant, so each request starts from the unchanged placeholders.
 */
#include "app/themed_icon_svg.h"

#include <array>

namespace {

// Outline glyphs in a 24 x 24 box; "#D0D5DC" is the glyph colour, replaced per theme.
const std::array<std::string, 4> kIcons = {
    // Settings: a cogwheel with eight teeth around a centre circle.
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">)svg"
    R"svg(<title>Settings</title><desc>A cogwheel.</desc>)svg"
    R"svg(<g stroke="#D0D5DC" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<path d="M10.43 5.18L10.69 2.69L13.31 2.69L13.57 5.18A7 7 0 0 1 15.71 6.06L17.66 4.49L19.51 6.34)svg"
    R"svg(L17.94 8.29A7 7 0 0 1 18.82 10.43L21.31 10.69L21.31 13.31L18.82 13.57A7 7 0 0 1 17.94 15.71)svg"
    R"svg(L19.51 17.66L17.66 19.51L15.71 17.94A7 7 0 0 1 13.57 18.82L13.31 21.31L10.69 21.31L10.43 18.82)svg"
    R"svg(A7 7 0 0 1 8.29 17.94L6.34 19.51L4.49 17.66L6.06 15.71A7 7 0 0 1 5.18 13.57L2.69 13.31L2.69 10.69)svg"
    R"svg(L5.18 10.43A7 7 0 0 1 6.06 8.29L4.49 6.34L6.34 4.49L8.29 6.06A7 7 0 0 1 10.43 5.18Z"/>)svg"
    R"svg(<circle cx="12" cy="12" r="3.4"/></g></svg>)svg",
    // Attach: a paperclip, tilted.
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">)svg"
    R"svg(<title>Attach</title><desc>A paperclip.</desc>)svg"
    R"svg(<g stroke="#D0D5DC" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" )svg"
    R"svg(transform="rotate(40 12 12)">)svg"
    R"svg(<path d="M15.5 7.5V16a3.5 3.5 0 0 1-7 0V6a2.25 2.25 0 0 1 4.5 0v9.5a1 1 0 0 1-2 0V8"/></g></svg>)svg",
    // Agent: a robot head with antenna, ears and two filled eyes.
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">)svg"
    R"svg(<title>Agent</title><desc>A robot head.</desc>)svg"
    R"svg(<g stroke="#D0D5DC" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<rect x="4.5" y="8" width="15" height="12" rx="3"/><circle cx="12" cy="3.5" r="1.5"/>)svg"
    R"svg(<path d="M12 5v3M4.5 12H2.75v4H4.5M19.5 12h1.75v4H19.5"/>)svg"
    R"svg(<circle cx="9" cy="14" r="0.9" fill="#D0D5DC" stroke="none"/>)svg"
    R"svg(<circle cx="15" cy="14" r="0.9" fill="#D0D5DC" stroke="none"/></g></svg>)svg",
    // Eject: a triangle above a bar.
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none">)svg"
    R"svg(<title>Eject</title><desc>A triangle above a bar.</desc>)svg"
    R"svg(<g stroke="#D0D5DC" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<path d="M12 5.5L18.5 13H5.5Z"/><path d="M5.5 17.5H18.5"/></g></svg>)svg",
};

// from must not be empty, as an empty text matches everywhere and the loop would not end. The
// search resumes behind the inserted text, so a replacement that contains from is not replaced
// again.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Gives the "#RRGGBB" form, such as "#FF0000" for pure red; a colour that is not set becomes
// black.
std::string Html(const wxColour& c) {
    return c.IsOk() ? c.GetAsString(wxC2S_HTML_SYNTAX).ToStdString() : std::string("#000000");
}

} // namespace

// kind is the position in kIcons: 0 settings, 1 attach, 2 agent, 3 eject. Reordering the array
// changes what callers get.
const std::string& CwThemedIconSource(int kind) {
    // Static because the function returns a reference, which must stay valid after the call.
    static const std::string empty;
    if (kind < 0 || kind >= static_cast<int>(kIcons.size())) return empty;
    return kIcons[kind];
}

std::string CwThemedIconSvg(int kind, const wxColour& glyph, const wxColour& second) {
    std::string svg = CwThemedIconSource(kind);
    // An unknown kind gives an empty string, not an error, so callers can test for that.
    if (svg.empty()) return svg;
    ReplaceAll(svg, kIconGlyphPlaceholder, Html(glyph));
    // Without a valid second colour the icon is drawn in one colour. An icon that lacks this
    // placeholder is left unchanged by the call.
    ReplaceAll(svg, kIconSecondPlaceholder, Html(second.IsOk() ? second : glyph));
    return svg;
}
