// What the scroll rail shows and what its input means, kept apart from the widget so it can
// be checked without a display. All lengths are pixels; the DIP lengths arrive converted.
#pragma once

#include <wx/colour.h>

#include <cstdint>

struct ThemeData;

namespace cw_rail {

// Scroll state of the rail's target.
struct Metrics {
    int total = 0;    // content height
    int visible = 0;  // viewport height
    int position = 0; // offset of the viewport's top
    int unit = 1;     // pixels per scroll unit, at least 1

    bool operator==(const Metrics&) const = default;
};

// The DIP lengths of the rail, converted to pixels for the rail's display.
struct Lengths {
    int pad = 4;        // gap above and below the track
    int minThumb = 28;  // shortest thumb
    int narrow = 4;     // thumb width at rest
    int wide = 6;       // thumb width while hovered or dragged
    int pageMargin = 24; // a track click pages by the viewport less this
};

struct Thumb {
    int x = 0;
    int y = 0;
    int width = 0;
    int length = 0;
};

// Whether the content scrolls at all (0 < visible < total).
bool Scrollable(const Metrics& m);

// The thumb for a client area of width w and height h.
Thumb ThumbRect(const Metrics& m, int w, int h, bool wide, const Lengths& len);

// Largest scroll offset the rail aims at: max(total - visible, 1).
int ScrollRange(const Metrics& m);

// Scroll units to move to for a pixel position (clamped to [0, ScrollRange], rounded to the
// nearest unit).
int UnitsForPixels(const Metrics& m, int pixels);

// Pixel position a drag with the pointer at y (thumb grabbed drag offset below its top) asks for.
int DragPosition(const Metrics& m, int y, int dragOffset, int h, const Lengths& len);

// Position a click on the track at y asks for (above the thumb pages up, below pages down).
// thumb is the current ThumbRect.
int PagePosition(const Metrics& m, int y, const Thumb& thumb, const Lengths& len);

// Whether y hits the thumb (from its top to its top + length - 1).
bool HitsThumb(const Thumb& thumb, int y);

// Collects wheel rotation until whole notches are reached; the remainder carries over.
class WheelAccumulator {
public:
    // Adds a rotation; returns the whole notches now due (0 when none).
    int Add(int rotation, int wheelDelta);
    int Remainder() const { return m_remainder; }

private:
    int m_remainder = 0;
};

// How long the thumb stays after the last scroll.
inline constexpr std::int64_t kShowAfterScrollMs = 900;
// Timer period while the thumb is shown.
inline constexpr int kTimerMs = 150;

struct Presence {
    bool dragging = false;
    std::int64_t msSinceScroll = 1 << 30;
    bool pointerInHost = false;
    bool pointerInRail = false;
};

// Whether the thumb is shown.
bool ThumbShown(const Metrics& m, const Presence& p);

// Paint colours.
wxColour ThumbColour(const ThemeData& theme, const wxColour& track, bool dragging, bool hovered);

} // namespace cw_rail
