// Headless checks of the scroll rail's geometry and of the colour choices of the themed widgets.
#include "app/fonts.h"
#include "app/scroll_rail_geometry.h"
#include "app/themed_icon_svg.h"
#include "app/themes.h"
#include "app/widget_colours.h"

#include <gtest/gtest.h>

#include <string>

using cw_rail::Metrics;

namespace {

std::string Hex(const wxColour& c) { return c.GetAsString(wxC2S_HTML_SYNTAX).ToStdString(); }

const cw_rail::Lengths kLen; // 1 DIP = 1 pixel

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST(RailGeometry, ThumbSizeAndPosition) {
    struct Case {
        Metrics m;
        int h;
        int y, length;
    };
    const Case cases[] = {
        {{1000, 100, 0, 1}, 208, 4, 28},     // long content: clamped to the minimum length
        {{1000, 100, 900, 1}, 208, 176, 28}, // at the bottom: the thumb ends at the track's end
        {{400, 200, 100, 1}, 208, 54, 100},  // half visible: half the track, halfway down
        {{400, 200, 999, 1}, 208, 104, 100}, // position past the end is clamped
        {{400, 200, -50, 1}, 208, 4, 100},   // negative position is clamped to the top
        {{100000, 10, 0, 1}, 20, 4, 12},     // track shorter than the minimum: the whole track
        {{1000, 100, 0, 1}, 3, 4, 0},        // no room for a track
    };
    for (const Case& c : cases) {
        const cw_rail::Thumb t = cw_rail::ThumbRect(c.m, 8, c.h, false, kLen);
        EXPECT_EQ(t.y, c.y) << c.m.total << "/" << c.m.visible << "@" << c.m.position << " h=" << c.h;
        EXPECT_EQ(t.length, c.length) << c.m.total << "/" << c.m.visible << "@" << c.m.position;
    }
    // Wider while hovered or dragged, centred either way.
    const cw_rail::Thumb narrow = cw_rail::ThumbRect({400, 200, 0, 1}, 8, 208, false, kLen);
    const cw_rail::Thumb wide = cw_rail::ThumbRect({400, 200, 0, 1}, 8, 208, true, kLen);
    EXPECT_EQ(narrow.width, 4);
    EXPECT_EQ(narrow.x, 2);
    EXPECT_EQ(wide.width, 6);
    EXPECT_EQ(wide.x, 1);
    // Huge contents do not overflow.
    const cw_rail::Thumb big = cw_rail::ThumbRect({2000000000, 1900000000, 50000000, 1}, 8, 1000, false, kLen);
    EXPECT_GE(big.y, 4);
    EXPECT_LE(big.y + big.length, 996);
}

TEST(RailGeometry, ContentThatFitsNeverShowsAThumb) {
    const cw_rail::Presence everything{true, 0, true, true};
    EXPECT_FALSE(cw_rail::ThumbShown({100, 100, 0, 1}, everything));
    EXPECT_FALSE(cw_rail::ThumbShown({50, 100, 0, 1}, everything));
    EXPECT_FALSE(cw_rail::ThumbShown({0, 0, 0, 1}, everything));
    EXPECT_FALSE(cw_rail::ThumbShown({100, 0, 0, 1}, everything));

    const Metrics m{1000, 100, 0, 1};
    EXPECT_FALSE(cw_rail::ThumbShown(m, {}));
    EXPECT_TRUE(cw_rail::ThumbShown(m, {true, 1 << 30, false, false}));
    EXPECT_TRUE(cw_rail::ThumbShown(m, {false, 899, false, false}));
    EXPECT_FALSE(cw_rail::ThumbShown(m, {false, 900, false, false}));
    EXPECT_TRUE(cw_rail::ThumbShown(m, {false, 5000, true, false}));
    EXPECT_TRUE(cw_rail::ThumbShown(m, {false, 5000, false, true}));
}

TEST(RailGeometry, DragReachesTheEndsExactly) {
    // 20 px units: 1000 px of content, 300 visible, 308 px rail.
    const Metrics m{1000, 300, 0, 20};
    const cw_rail::Thumb t = cw_rail::ThumbRect(m, 8, 308, true, kLen);
    const int grab = 10; // pointer 10 px below the thumb's top
    // Pointer dragged far below the rail: the last position, in whole units.
    int pos = cw_rail::DragPosition(m, 5000, grab, 308, kLen);
    EXPECT_EQ(cw_rail::UnitsForPixels(m, pos) * m.unit, 700);
    // Thumb bottom at the track's end.
    pos = cw_rail::DragPosition(m, 308 - 4 - t.length + grab, grab, 308, kLen);
    EXPECT_EQ(pos, 700);
    // Back above the top.
    pos = cw_rail::DragPosition(m, -100, grab, 308, kLen);
    EXPECT_EQ(cw_rail::UnitsForPixels(m, pos), 0);
    // Thumb top at the track's start.
    EXPECT_EQ(cw_rail::DragPosition(m, 4 + grab, grab, 308, kLen), 0);
}

TEST(RailGeometry, UnitsRoundToTheNearestAndClamp) {
    const Metrics m{1000, 300, 0, 20};
    EXPECT_EQ(cw_rail::UnitsForPixels(m, 9), 0);
    EXPECT_EQ(cw_rail::UnitsForPixels(m, 10), 1);
    EXPECT_EQ(cw_rail::UnitsForPixels(m, 695), 35);
    EXPECT_EQ(cw_rail::UnitsForPixels(m, 100000), 35);
    EXPECT_EQ(cw_rail::UnitsForPixels(m, -40), 0);
    EXPECT_EQ(cw_rail::UnitsForPixels({1000, 300, 0, 0}, 50), 50); // a unit of 0 counts as 1
}

TEST(RailGeometry, TrackClicksPageByTheViewportLessAMargin) {
    const Metrics m{2000, 300, 600, 20};
    const cw_rail::Thumb t = cw_rail::ThumbRect(m, 8, 308, false, kLen);
    EXPECT_EQ(cw_rail::PagePosition(m, t.y - 1, t, kLen), 600 - 276);
    EXPECT_EQ(cw_rail::PagePosition(m, t.y + t.length, t, kLen), 600 + 276);
    EXPECT_TRUE(cw_rail::HitsThumb(t, t.y));
    EXPECT_TRUE(cw_rail::HitsThumb(t, t.y + t.length - 1));
    EXPECT_FALSE(cw_rail::HitsThumb(t, t.y + t.length));
    EXPECT_FALSE(cw_rail::HitsThumb(t, t.y - 1));
    // A viewport smaller than the margin still pages by one unit.
    const Metrics small{2000, 10, 600, 16};
    EXPECT_EQ(cw_rail::PagePosition(small, 0, {0, 100, 4, 28}, kLen), 600 - 16);
}

TEST(RailGeometry, WheelAccumulatesSmallDeltas) {
    cw_rail::WheelAccumulator w;
    EXPECT_EQ(w.Add(40, 120), 0);
    EXPECT_EQ(w.Add(40, 120), 0);
    EXPECT_EQ(w.Add(60, 120), 1);
    EXPECT_EQ(w.Remainder(), 20);
    EXPECT_EQ(w.Add(-380, 120), -3);
    EXPECT_EQ(w.Remainder(), 0);
    EXPECT_EQ(w.Add(-50, 120), 0);
    EXPECT_EQ(w.Add(-100, 120), -1);
    EXPECT_EQ(w.Remainder(), -30);
    // A wheel delta of 0 is treated as 1 and does not divide by zero.
    cw_rail::WheelAccumulator z;
    EXPECT_EQ(z.Add(3, 0), 3);
    EXPECT_EQ(z.Remainder(), 0);
}

TEST(RailGeometry, ThumbColours) {
    const ThemeData dark = BuildDarkTheme();
    const ThemeData nord = BuildNordTheme();
    const ThemeData system = ResolveThemeForAppearance("system", false);
    // Dragging: assistant accent only for the theme named "dark".
    EXPECT_EQ(Hex(cw_rail::ThumbColour(dark, dark.window_bg, true, true)), "#7DD4A0");
    EXPECT_EQ(Hex(cw_rail::ThumbColour(nord, nord.sidebar_bg, true, false)), "#88C0D0");
    EXPECT_EQ(Hex(cw_rail::ThumbColour(system, system.sidebar_bg, true, false)), "#2B88D8");
    // Hovered 80/20 and resting 50/50 mixes of text_muted over the track (#6D7F8E over #0E1621).
    EXPECT_EQ(Hex(cw_rail::ThumbColour(dark, dark.window_bg, false, true)), "#5A6A78");
    EXPECT_EQ(Hex(cw_rail::ThumbColour(dark, dark.window_bg, false, false)), "#3E4B58");
}

TEST(WidgetColours, IconButtons) {
    const ThemeData dark = BuildDarkTheme();
    const ThemeData light = BuildLightTheme();
    const IconButtonColours d = CwIconButtonColours(dark, dark.header_bg);
    EXPECT_EQ(Hex(d.background), "#17212B");
    EXPECT_EQ(Hex(d.normal), "#6D7F8E");
    EXPECT_EQ(Hex(d.hover), "#7DD4A0");
    EXPECT_EQ(Hex(d.focus), "#F5F5F5");
    EXPECT_EQ(Hex(d.pressed), "#2B88D8");
    EXPECT_EQ(Hex(d.disabled), "#42505C"); // mean of #17212B and #6D7F8E
    const IconButtonColours l = CwIconButtonColours(light, light.icon_button_bg);
    EXPECT_EQ(Hex(l.hover), "#3B82F6");
    EXPECT_EQ(Hex(l.disabled), "#A4A9B2"); // mean of #F8F9FB and #505A69
}

TEST(WidgetColours, AgentButtonInEveryState) {
    struct Case {
        ThemeData theme;
        bool on;
        const char *normal, *active, *disabled;
    };
    const Case cases[] = {
        {BuildDarkTheme(), false, "#6D7F8E", "#F5F5F5", "#42505C"},
        {BuildDarkTheme(), true, "#7DD4A0", "#7DD4A0", "#4A7A65"},
        {ResolveThemeForAppearance("system", false), true, "#2B88D8", "#2B88D8", "#215481"},
        {BuildLightTheme(), true, "#3B82F6", "#3B82F6", "#99BDF8"},
    };
    for (const Case& c : cases) {
        const IconButtonColours a = CwAgentButtonColours(c.theme, c.on);
        const std::string what = c.theme.name + (c.on ? " on" : " off");
        EXPECT_EQ(a.background, c.theme.icon_button_bg) << what;
        EXPECT_EQ(Hex(a.normal), c.normal) << what;
        EXPECT_EQ(Hex(a.hover), c.active) << what;
        EXPECT_EQ(Hex(a.focus), c.active) << what;
        EXPECT_EQ(Hex(a.pressed), c.active) << what;
        EXPECT_EQ(Hex(a.disabled), c.disabled) << what;
    }
}

TEST(WidgetColours, HoverTile) {
    const ThemeData dark = BuildDarkTheme();
    EXPECT_EQ(Hex(CwHoverTileColour(dark.surface, dark.text, true)), "#2B343D");
    EXPECT_EQ(Hex(CwHoverTileColour(dark.surface, dark.text, false)), "#17212B");
    const ThemeData light = BuildLightTheme();
    EXPECT_EQ(Hex(CwHoverTileColour(light.surface, light.text, true)), "#EBEBEB");
}

TEST(ThemedIcons, SvgRecolouring) {
    for (int kind = 0; kind < 4; ++kind) {
        const std::string& src = CwThemedIconSource(kind);
        ASSERT_FALSE(src.empty()) << kind;
        EXPECT_NE(src.find(R"(xmlns="http://www.w3.org/2000/svg")"), std::string::npos);
        EXPECT_NE(src.find(R"(viewBox="0 0 24 24")"), std::string::npos);
        EXPECT_NE(src.find(R"(stroke-width="1.5")"), std::string::npos);
        const std::string svg = CwThemedIconSvg(kind, wxColour(0x12, 0xAB, 0xEF), wxNullColour);
        EXPECT_EQ(Count(svg, "#D0D5DC"), 0u) << kind;
        EXPECT_EQ(Count(svg, "#12ABEF"), Count(src, "#D0D5DC")) << kind;
    }
    // The agent's eyes are filled with the glyph colour too: one stroke and two fills.
    EXPECT_EQ(Count(CwThemedIconSvg(ThemedIcon::Agent, *wxRED, *wxBLUE), "#FF0000"), 3u);
    EXPECT_EQ(CwThemedIconSvg(ThemedIcon::Eject, *wxRED, wxNullColour),
              CwThemedIconSvg(ThemedIcon::Eject, *wxRED, *wxRED));
    EXPECT_TRUE(CwThemedIconSvg(4, *wxRED, *wxRED).empty());
    EXPECT_TRUE(CwThemedIconSvg(-1, *wxRED, *wxRED).empty());
}

TEST(Fonts, WindowsFacesMapToDejaVu) {
    EXPECT_EQ(CwFontFaceName("Segoe UI"), "DejaVu Sans");
    EXPECT_EQ(CwFontFaceName("Segoe UI Semibold"), "DejaVu Sans");
    EXPECT_EQ(CwFontFaceName("Consolas"), "DejaVu Sans Mono");
    EXPECT_EQ(CwFontFaceName("Cascadia Code"), "DejaVu Sans Mono");
    EXPECT_EQ(CwFontFaceName("Cascadia Mono"), "DejaVu Sans Mono");
    EXPECT_EQ(CwFontFaceName("DejaVu Serif"), "DejaVu Serif");
    EXPECT_EQ(CwFontFaceName(""), "");
}
