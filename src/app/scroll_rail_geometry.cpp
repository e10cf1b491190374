#include "app/scroll_rail_geometry.h"

#include "app/themes.h"

#include <algorithm>

namespace cw_rail {

bool Scrollable(const Metrics& m) { return m.visible > 0 && m.visible < m.total; }

int ScrollRange(const Metrics& m) { return std::max(m.total - m.visible, 1); }

Thumb ThumbRect(const Metrics& m, int w, int h, bool wide, const Lengths& len) {
    const int track = std::max(h - 2 * len.pad, 0);
    std::int64_t length = static_cast<std::int64_t>(m.visible) * track / std::max(m.total, 1);
    length = std::clamp<std::int64_t>(length, std::min(track, len.minThumb), track);
    const int range = ScrollRange(m);
    const int p = std::clamp(m.position, 0, range);
    Thumb t;
    t.length = static_cast<int>(length);
    t.y = len.pad + static_cast<int>(static_cast<std::int64_t>(p) * (track - t.length) / range);
    t.width = wide ? len.wide : len.narrow;
    t.x = (w - t.width) / 2;
    return t;
}

int UnitsForPixels(const Metrics& m, int pixels) {
    const int unit = std::max(m.unit, 1);
    const int clamped = std::clamp(pixels, 0, ScrollRange(m));
    return (clamped + unit / 2) / unit;
}

int DragPosition(const Metrics& m, int y, int dragOffset, int h, const Lengths& len) {
    const Thumb thumb = ThumbRect(m, 0, h, true, len);
    const std::int64_t travel = std::max(h - 2 * len.pad - thumb.length, 1);
    const std::int64_t offset = static_cast<std::int64_t>(y) - dragOffset - len.pad;
    const std::int64_t pos = offset * ScrollRange(m) / travel;
    return static_cast<int>(std::clamp<std::int64_t>(pos, INT32_MIN / 2, INT32_MAX / 2));
}

int PagePosition(const Metrics& m, int y, const Thumb& thumb, const Lengths& len) {
    const int step = std::max(std::max(m.unit, 1), m.visible - len.pageMargin);
    return y < thumb.y ? m.position - step : m.position + step;
}

bool HitsThumb(const Thumb& thumb, int y) { return y >= thumb.y && y <= thumb.y + thumb.length - 1; }

int WheelAccumulator::Add(int rotation, int wheelDelta) {
    const int delta = std::max(wheelDelta, 1);
    m_remainder += rotation;
    const int notches = m_remainder / delta;
    if (notches != 0) m_remainder %= delta;
    return notches;
}

bool ThumbShown(const Metrics& m, const Presence& p) {
    if (!Scrollable(m)) return false;
    return p.dragging || p.msSinceScroll < kShowAfterScrollMs || p.pointerInHost || p.pointerInRail;
}

wxColour ThumbColour(const ThemeData& theme, const wxColour& track, bool dragging, bool hovered) {
    if (dragging) return CwHoverAccent(theme);
    return CwMixColours(theme.text_muted, hovered ? 80 : 50, track);
}

} // namespace cw_rail
