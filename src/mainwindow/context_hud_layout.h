// The display-free half of the context statistics popup: its colours, the geometry of its
// bars, where it sits against its anchor, and how the wheel scrolls it. Pure functions;
// the popup (ui/mainwindow/context_hud) measures text and paints. GUI thread callers.
#pragma once

#include <wx/colour.h>

#include <vector>

struct ThemeData;

struct HudRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The retro look: boxed buttons, segmented bars, the bar marker.
bool HudRetroLook(const ThemeData& theme);
// Slot 9, or slot 20 in the theme "dark".
wxColour HudAccent(const ThemeData& theme);
// 0 text, 1 muted, 2 amber, 3 red, 4 the accent; any other tone the text colour.
wxColour HudToneColour(const ThemeData& theme, int tone);
// The bar track: the surface moved 18 % towards the muted text colour.
wxColour HudTrackColour(const ThemeData& theme);

// The pieces of a bar of the given width, relative to its left end: the track pieces and the
// filled pieces. Solid: one track and, when the fill is positive, one fill at least minFill
// wide. Segmented: width / segment pieces (1 to 64) with gaps of up to maxGap.
struct HudBarPieces {
    std::vector<HudRect> track;
    std::vector<HudRect> fill;
};
HudBarPieces ComputeHudBar(int width, int height, double fraction, bool segmented, int segment, int minFill,
                           int maxGap);

// The top-left corner inside the anchor's bottom-right corner, clear of its vertical scroll
// bar (scrollBarWidth) by margin, and never outside the work area.
void PlaceHudNearAnchor(const HudRect& area, const HudRect& anchor, int width, int height, int margin,
                        int scrollBarWidth, int& x, int& y);

// The scroll offset after a wheel turn; unchanged when everything is visible.
int HudScrollAfterWheel(int scroll, int lineHeight, int rotation, int linesPerAction, int wheelDelta,
                        int contentHeight, int visibleHeight);
