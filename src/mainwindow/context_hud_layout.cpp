/*
 * Computes colours, bar rectangles, the popup position and the scroll offset from plain numbers
 * and a theme, keeping no state between calls. Each result depends on its arguments alone, so the
 * caller must store the scroll offset and pass it in again.
 */
#include "mainwindow/context_hud_layout.h"

#include "app/themes.h"

#include <algorithm>
#include <cmath>

namespace {

const wxColour kHudWarning(224, 175, 104);
const wxColour kHudCritical(224, 108, 117);

} // namespace

bool HudRetroLook(const ThemeData& theme) {
    return theme.name == "retro-hi-fi";
}

wxColour HudAccent(const ThemeData& theme) {
    return theme.name == "dark" ? theme.assistant_accent : theme.accent;
}

wxColour HudToneColour(const ThemeData& theme, int tone) {
    switch (tone) {
    case 1:
        return theme.text_muted;
    case 2:
        return kHudWarning;
    case 3:
        return kHudCritical;
    case 4:
        return HudAccent(theme);
    default:
        return theme.text;
    }
}

wxColour HudTrackColour(const ThemeData& theme) {
    auto mix = [](unsigned char bg, unsigned char muted) {
        // The subtraction is done in int, so a muted colour darker than the surface works too: 30
        // towards 130 gives 48, 240 towards 100 gives 215.
        return static_cast<unsigned char>(std::lround(bg + 0.18 * (muted - bg)));
    };
    const wxColour& bg = theme.surface;
    const wxColour& muted = theme.text_muted;
    return wxColour(mix(bg.Red(), muted.Red()), mix(bg.Green(), muted.Green()), mix(bg.Blue(), muted.Blue()));
}

HudBarPieces ComputeHudBar(int width, int height, double fraction, bool segmented, int segment, int minFill,
                           int maxGap) {
    HudBarPieces bar;
    if (width < 1)
        return bar;
    // Written as a test for > 0 so that NaN also ends up as an empty bar.
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    const int filled = static_cast<int>(f * width + 0.5);
    if (!segmented) {
        bar.track.push_back({0, 0, width, height});
        if (filled > 0)
            bar.fill.push_back({0, 0, std::max(filled, minFill), height});
        return bar;
    }
    const int n = std::clamp(width / std::max(segment, 1), 1, 64);
    // The gap stays below the narrowest piece, which leaves at least one pixel to draw.
    const int gap = std::min(maxGap, std::max(0, width / n - 1));
    for (int i = 0; i < n; ++i) {
        // Both edges are computed from i, so the rounding is spread over the bar instead of piling
        // up at its end. Width 100 in 12 pieces starts them at 0, 8, 16 and 25; with gap 2 and 20
        // pixels filled, the third piece gets 4.
        const int a = width * i / n;
        const int b = width * (i + 1) / n;
        const int pieceWidth = std::max(1, b - a - gap);
        bar.track.push_back({a, 0, pieceWidth, height});
        const int part = std::min(pieceWidth, std::max(0, filled - a));
        if (part > 0)
            bar.fill.push_back({a, 0, part, height});
    }
    return bar;
}

void PlaceHudNearAnchor(const HudRect& area, const HudRect& anchor, int width, int height, int margin,
                        int scrollBarWidth, int& x, int& y) {
    const int areaRight = area.x + area.width - 1;
    const int areaBottom = area.y + area.height - 1;
    const int anchorRight = anchor.x + anchor.width - 1;
    const int anchorBottom = anchor.y + anchor.height - 1;
    // The outer max wins when the popup is larger than the area, so its top-left corner stays in
    // view.
    x = std::max(area.x, std::min(anchorRight - width - scrollBarWidth - margin, areaRight - width));
    y = std::max(area.y, std::min(anchorBottom - height - margin, areaBottom - height));
}

int HudScrollAfterWheel(int scroll, int lineHeight, int rotation, int linesPerAction, int wheelDelta,
                        int contentHeight, int visibleHeight) {
    if (visibleHeight >= contentHeight)
        return scroll;
    const int delta = wheelDelta < 1 ? 120 : wheelDelta;
    const int lines = linesPerAction < 1 ? 3 : linesPerAction;
    // Multiplying before dividing keeps partial notches: line height 20, rotation 40, 3 lines and
    // delta 120 move 20 pixels. A positive rotation scrolls towards the top.
    const int moved = scroll - lineHeight * rotation * lines / delta;
    return std::clamp(moved, 0, contentHeight - visibleHeight);
}
