/*
 * Checks the built-in colour themes: the palette behind an id, the fallback for unknown ids, the
 * "system" theme, the theme list and the helpers that mix colours. The expected colours stand in
 * one table by theme id, and ExpectPalette walks ThemeSlots() beside a row of it, so the strings
 * must stand in slot order. Lookup by id and the builder functions are held against the same rows,
 * which tells a wrong palette from a wrong link between id and builder.
 */
#include "app/themes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The #RRGGBB form has no digits for alpha, so ExpectPalette tests the alpha by itself. The hex
// digits come out in upper case and are compared as text, so an expected colour in lower case
// would fail.
std::string Hex(const wxColour& c) { return c.GetAsString(wxC2S_HTML_SYNTAX).ToStdString(); }

// Expected colours by slot, #RRGGBB.
const std::map<std::string, std::vector<std::string>> kExpected = {
    {"dark",
        {
         "#0E1621", "#17212B", "#0E1621", "#242F3D", "#17212B", "#17212B", "#000000",
         "#F5F5F5", "#6D7F8E", "#2B88D8", "#FFFFFF", "#B43C3C", "#FFFFFF", "#2B3845",
         "#2B5278", "#182430", "#203850", "#5EB5F7", "#243444", "#6CB4EE", "#7DD4A0",
         "#E8A87C", "#888888", "#9A9A9A", "#E8B84D", "#E8E8E8", "#787878", "#505050"}},
    {"light",
        {
         "#FFFFFF", "#E1E4EB", "#F0F1F4", "#F0F1F4", "#F8F9FB", "#FFFFFF", "#000000",
         "#1C1C20", "#505A69", "#3B82F6", "#FFFFFF", "#DC3C3C", "#FFFFFF", "#CDD0D6",
         "#C8DAF5", "#E4E6EC", "#D2DEF0", "#3B82F6", "#E1E8F2", "#144B96", "#0E6934",
         "#A85214", "#73767C", "#8C8F96", "#984E00", "#121216", "#82858C", "#C3C6CD"}},
    {"nord",
        {
         "#2E3440", "#3B4252", "#2E3440", "#434C5E", "#3B4252", "#3B4252", "#000000",
         "#ECEFF4", "#D8DEE9", "#88C0D0", "#2E3440", "#BF616A", "#ECEFF4", "#434C5E",
         "#5E81AC", "#3B4252", "#434C5E", "#88C0D0", "#434C5E", "#81A1C1", "#ECEFF4",
         "#D08770", "#D8DEE9", "#4C566A", "#EBCB8B", "#ECEFF4", "#768198", "#434C5E"}},
    {"nord-light",
        {
         "#ECEFF4", "#D8DEE9", "#E5E9F0", "#FFFFFF", "#D8DEE9", "#E5E9F0", "#000000",
         "#2E3440", "#4C566A", "#5E81AC", "#FFFFFF", "#BF616A", "#FFFFFF", "#B4BCCA",
         "#D8E5EE", "#D8DEE9", "#C4D5E5", "#5E81AC", "#D8E5EE", "#456896", "#2E3440",
         "#A0593A", "#5E687C", "#707A8E", "#8F6700", "#2E3440", "#5E687C", "#B4BCCA"}},
    {"ayu-mirage",
        {
         "#242936", "#1F2430", "#1F2430", "#1C212B", "#1F2430", "#242936", "#000000",
         "#CCCAC2", "#707A8C", "#FFCC66", "#1F2430", "#FF6666", "#1F2430", "#363C4A",
         "#404C5E", "#2A3140", "#354057", "#73D0FF", "#2A3140", "#73D0FF", "#CCCAC2",
         "#FFD173", "#707A8C", "#5C6773", "#FFCC66", "#5CCFE6", "#707A8C", "#363C4A"}},
    {"cobalt2",
        {
         "#193549", "#15232D", "#15232D", "#0D3A58", "#15232D", "#193549", "#000000",
         "#FFFFFF", "#9EFFFF", "#FFC600", "#15232D", "#FF9D00", "#15232D", "#35434D",
         "#0D3A58", "#0D3A58", "#35434D", "#2AFFDF", "#0D3A58", "#9EFFFF", "#FFFFFF",
         "#FFC600", "#9EFFFF", "#638EA0", "#FFC600", "#2AFFDF", "#9EFFFF", "#35434D"}},
    {"one-dark",
        {
         "#282C34", "#21252B", "#21252B", "#3E4452", "#21252B", "#2C323C", "#000000",
         "#ABB2BF", "#5C6370", "#61AFEF", "#282C34", "#E06C75", "#282C34", "#3E4452",
         "#3E4452", "#2C323C", "#3E4452", "#56B6C2", "#3B4048", "#61AFEF", "#ABB2BF",
         "#E5C07B", "#5C6370", "#5C6370", "#E5C07B", "#C678DD", "#767E8E", "#3E4452"}},
    {"dracula",
        {
         "#282A36", "#2D2F3D", "#282A36", "#44475A", "#2D2F3D", "#2D2F3D", "#000000",
         "#F8F8F2", "#6272A4", "#BD93F9", "#282A36", "#FF5555", "#F8F8F2", "#44475A",
         "#44475A", "#2D2F3D", "#383A47", "#8BE9FD", "#44475A", "#8BE9FD", "#F8F8F2",
         "#FFB86C", "#6272A4", "#6272A4", "#F1FA8C", "#FF79C6", "#6272A4", "#44475A"}},
    {"tokyo-night",
        {
         "#1A1B26", "#1F2030", "#16161E", "#292E42", "#16161E", "#1F2030", "#000000",
         "#FFFFFF", "#C0CAF5", "#7AA2F7", "#1A1B26", "#F7768E", "#FFFFFF", "#3B4261",
         "#394B70", "#292E42", "#3B4261", "#7DCFFF", "#292E42", "#FFFFFF", "#FFFFFF",
         "#FFFFFF", "#FFFFFF", "#C0CAF5", "#E0AF68", "#FFFFFF", "#C0CAF5", "#292E42"}},
    {"rose-pine-moon",
        {
         "#232136", "#2A273F", "#2A273F", "#393552", "#2A273F", "#2A273F", "#000000",
         "#E0DEF4", "#908CAA", "#C4A7E7", "#232136", "#EB6F92", "#E0DEF4", "#393552",
         "#3E8FB0", "#393552", "#44415A", "#9CCFD8", "#393552", "#9CCFD8", "#E0DEF4",
         "#F6C177", "#6E6A86", "#6E6A86", "#F6C177", "#C4A7E7", "#6E6A86", "#393552"}},
    {"rose-pine-dawn",
        {
         "#FAF4ED", "#FFFAF3", "#FFFAF3", "#F2E9E1", "#F4EDE8", "#FFFAF3", "#000000",
         "#575279", "#797593", "#907AA9", "#FFFAF3", "#B4637A", "#FFFAF3", "#DFDAD9",
         "#DFDAD9", "#F2E9E1", "#DFDAD9", "#56949F", "#F2E9E1", "#286983", "#575279",
         "#EA9D34", "#9893A5", "#797593", "#D7827E", "#907AA9", "#827D9B", "#DFDAD9"}},
    {"retro-hi-fi",
        {
         "#131619", "#1B1F23", "#171B1E", "#20262A", "#1B1F23", "#1D2226", "#000000",
         "#E8EDEA", "#9FB1B5", "#51DCE7", "#0C1C1F", "#EF8284", "#231012", "#48565C",
         "#204147", "#212D31", "#25474E", "#51DCE7", "#213136", "#7BDEE6", "#E8EDEA",
         "#EAC382", "#9FB1B5", "#A9B9B5", "#F4C56F", "#7BDEE6", "#9FB1B5", "#48565C"}},
};

// A failed ASSERT here returns from this helper only, so the calling test goes on to its next
// theme. The size check comes first because expected[i] is not range-checked: a row that is too
// short would otherwise be read past its end.
void ExpectPalette(const ThemeData& theme, const std::vector<std::string>& expected, const std::string& what) {
    ASSERT_EQ(expected.size(), static_cast<size_t>(kThemeSlotCount));
    for (int i = 0; i < kThemeSlotCount; ++i) {
        // ThemeSlots() yields pointers to members. The index binds tighter than .*, so the slot is
        // picked first and then applied to this theme.
        const wxColour& c = theme.*ThemeSlots()[i];
        // An unset colour has no components to read, so the loop stops here before it asks for
        // alpha and text.
        ASSERT_TRUE(c.IsOk()) << what << " slot " << i;
        EXPECT_EQ(c.Alpha(), 255) << what << " slot " << i;
        EXPECT_EQ(Hex(c), expected[i]) << what << " slot " << i;
    }
}

} // namespace

// kExpected holds the twelve themes with a fixed palette. "system" is not in it, as its colours
// depend on the appearance, and has its own test.
TEST(Themes, EveryFixedIdResolvesToItsPalette) {
    for (const auto& [id, colours] : kExpected) {
        const ThemeData theme = ResolveTheme(id);
        EXPECT_EQ(theme.name, id);
        ExpectPalette(theme, colours, id);
    }
}

// Calls the builders directly, without ResolveTheme, so the name must come from the builder
// itself. A new theme needs an entry here and a row in kExpected: an id without a row makes at()
// throw, while a row without an entry here goes unnoticed by this test.
TEST(Themes, BuildersSetTheirOwnIdAndEverySlot) {
    const std::vector<std::pair<std::string, ThemeData (*)()>> builders = {
        {"dark", BuildDarkTheme},           {"light", BuildLightTheme},
        {"nord", BuildNordTheme},           {"nord-light", BuildNordLightTheme},
        {"ayu-mirage", BuildAyuMirageTheme}, {"cobalt2", BuildCobalt2Theme},
        {"one-dark", BuildOneDarkTheme},    {"dracula", BuildDraculaTheme},
        {"tokyo-night", BuildTokyoNightTheme}, {"rose-pine-moon", BuildRosePineMoonTheme},
        {"rose-pine-dawn", BuildRosePineDawnTheme}, {"retro-hi-fi", BuildRetroHiFiTheme},
    };
    for (const auto& [id, build] : builders) {
        const ThemeData theme = build();
        EXPECT_EQ(theme.name, id);
        ExpectPalette(theme, kExpected.at(id), id);
    }
}

TEST(Themes, UnknownIdsFallBackToDark) {
    // The match is exact: case, a space on either side and a trailing newline each count. "Light"
    // and "System" are display names from the theme list, not ids, so they give the dark theme
    // too. The result is named "dark", not after the id that was asked for.
    for (const std::string id : {"", "Dark", "DARK", "Light", "System", "solarized", "dark ", " nord", "nord\n"}) {
        const ThemeData theme = ResolveTheme(id);
        EXPECT_EQ(theme.name, "dark") << '"' << id << '"';
        ExpectPalette(theme, kExpected.at("dark"), id);
    }
}

TEST(Themes, SystemThemeCarriesLightOrDarkPaletteUnderItsOwnName) {
    const ThemeData dark = ResolveThemeForAppearance("system", false);
    EXPECT_EQ(dark.name, "system");
    std::vector<std::string> expected = kExpected.at("dark");
    // The plain dark row has #7DD4A0 in slot 20. Counting from 0, seven colours to a line, that is
    // the last one of the third line.
    expected[20] = "#F5F5F5"; // assistant_accent takes the text colour
    ExpectPalette(dark, expected, "system/dark");

    const ThemeData light = ResolveThemeForAppearance("system", true);
    EXPECT_EQ(light.name, "system");
    ExpectPalette(light, kExpected.at("light"), "system/light");
    EXPECT_EQ(Hex(light.assistant_accent), "#0E6934");

    // The appearance only matters for "system".
    EXPECT_EQ(ResolveThemeForAppearance("dark", true).name, "dark");
    EXPECT_EQ(Hex(ResolveThemeForAppearance("dark", true).assistant_accent), "#7DD4A0");

    // Without a GUI application there is no desktop to ask: the dark variant.
    EXPECT_FALSE(SystemAppsUseLightTheme());
    // This accent tells the outcomes apart: #F5F5F5 is the system theme in its dark variant,
    // #0E6934 its light one and #7DD4A0 the plain dark theme.
    EXPECT_EQ(Hex(ResolveTheme("system").assistant_accent), "#F5F5F5");
    EXPECT_EQ(ResolveTheme("system").name, "system");
}

TEST(Themes, ListHasThirteenEntriesInOrderAndIsStable) {
    const auto& list = GetThemeList();
    const std::vector<ThemeListEntry> expected = {
        {"dark", "Dark"},
        {"light", "Light"},
        {"system", "System"},
        {"ayu-mirage", "Ayu Mirage"},
        {"cobalt2", "Cobalt2"},
        {"dracula", "Dracula"},
        {"nord", "Nord"},
        {"nord-light", "Nord Light"},
        {"one-dark", "One Dark"},
        {"retro-hi-fi", "Retro Hi-Fi"},
        {"rose-pine-moon", "Rose Pine Moon"},
        {"rose-pine-dawn", "Rose Pine Dawn"},
        {"tokyo-night", "Tokyo Night"},
    };
    // The order counts as well as the content. rose-pine-moon stands before rose-pine-dawn, so a
    // list sorted by id would fail.
    EXPECT_EQ(list, expected);
    // Compares addresses: a second call must return the same object, not an equal copy.
    EXPECT_EQ(&GetThemeList(), &list);
    // Every listed id resolves to a theme of that name.
    for (const auto& [id, display] : list) EXPECT_EQ(ResolveTheme(id).name, id);
}

TEST(Themes, DefaultThemeIsUnsetAndCopiesAreIndependent) {
    ThemeData empty;
    EXPECT_TRUE(empty.name.empty());
    for (auto slot : ThemeSlots()) EXPECT_FALSE((empty.*slot).IsOk());

    const ThemeData source = BuildNordTheme();
    ThemeData copy = source;
    copy.name = "changed";
    copy.accent = *wxRED;
    EXPECT_EQ(source.name, "nord");
    EXPECT_EQ(Hex(source.accent), "#88C0D0");
}

TEST(Themes, ColourHelpers) {
    const ThemeData dark = BuildDarkTheme();
    // Hover tile of the dark surface: 91 % surface, 9 % text.
    EXPECT_EQ(Hex(CwMixColours(dark.surface, 91, dark.text)), "#2B343D");
    // The mean drops the half: 1 and 2 give 1, 2 and 3 give 2, 255 and 254 give 254 (FE).
    // CwMixColours above rounds to the nearest instead: its red is (23 * 91 + 245 * 9) / 100 =
    // 42.98, which becomes 43 (2B).
    EXPECT_EQ(Hex(CwMeanColour(wxColour(1, 2, 255), wxColour(2, 3, 254))), "#0102FE");
    EXPECT_EQ(CwMixColours(wxColour(10, 20, 30), 100, *wxBLACK), wxColour(10, 20, 30));

    // Of the three themes tried here, the one named "dark" hovers in assistant_accent and the
    // other two in accent.
    EXPECT_EQ(Hex(CwHoverAccent(dark)), "#7DD4A0");
    // The system theme never takes the dark-only variant, whatever palette it carries.
    EXPECT_EQ(Hex(CwHoverAccent(ResolveThemeForAppearance("system", false))), "#2B88D8");
    EXPECT_EQ(Hex(CwHoverAccent(BuildNordTheme())), "#88C0D0");
}
