/*
 * Turns compact tables of 0xRRGGBB numbers into ThemeData values and decides which table a theme
 * id stands for. Element n of a palette lands in the member that ThemeSlots lists at n, so the
 * tables, that list and the member order in the header have to agree. ResolveTheme adds the
 * desktop setting where it matters and passes on to ResolveThemeForAppearance, which calls one of
 * the Build functions. Each call builds a fresh ThemeData by value, while the slot list and the
 * menu list are function-local statics that stay constant once built. The functions at the end
 * derive further colours from finished ones.
 */
#include "app/themes.h"

#include <wx/app.h>
#include <wx/settings.h>

#include <cstdint>

namespace {

using Palette = std::array<std::uint32_t, kThemeSlotCount>; // 0xRRGGBB per slot

// Unpacks each number into red, green and blue and stores it through the member pointer of the
// same index. In kDark, element 9 is 0x2B88D8, so accent becomes red 43, green 136, blue 216. The
// id goes into name, which CwHoverAccent later compares.
ThemeData FromPalette(const char* id, const Palette& palette) {
    ThemeData theme;
    theme.name = id;
    const auto& slots = ThemeSlots();
    for (int i = 0; i < kThemeSlotCount; ++i) {
        const std::uint32_t rgb = palette[i];
        // The three-argument wxColour constructor leaves alpha opaque, so a palette cannot express
        // transparency.
        theme.*slots[i] = wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
    return theme;
}

// The numbers are in slot order, ten to a row: the second row starts at slot 10 (on_accent) and
// the third at slot 20 (assistant_accent). A table with too few numbers still compiles, because
// std::array fills the rest with 0 and those slots turn black; one with too many does not compile.
constexpr Palette kDark = {
    0x0E1621, 0x17212B, 0x0E1621, 0x242F3D, 0x17212B, 0x17212B, 0x000000, 0xF5F5F5, 0x6D7F8E, 0x2B88D8,
    0xFFFFFF, 0xB43C3C, 0xFFFFFF, 0x2B3845, 0x2B5278, 0x182430, 0x203850, 0x5EB5F7, 0x243444, 0x6CB4EE,
    0x7DD4A0, 0xE8A87C, 0x888888, 0x9A9A9A, 0xE8B84D, 0xE8E8E8, 0x787878, 0x505050};
constexpr Palette kLight = {
    0xFFFFFF, 0xE1E4EB, 0xF0F1F4, 0xF0F1F4, 0xF8F9FB, 0xFFFFFF, 0x000000, 0x1C1C20, 0x505A69, 0x3B82F6,
    0xFFFFFF, 0xDC3C3C, 0xFFFFFF, 0xCDD0D6, 0xC8DAF5, 0xE4E6EC, 0xD2DEF0, 0x3B82F6, 0xE1E8F2, 0x144B96,
    0x0E6934, 0xA85214, 0x73767C, 0x8C8F96, 0x984E00, 0x121216, 0x82858C, 0xC3C6CD};
constexpr Palette kNord = {
    0x2E3440, 0x3B4252, 0x2E3440, 0x434C5E, 0x3B4252, 0x3B4252, 0x000000, 0xECEFF4, 0xD8DEE9, 0x88C0D0,
    0x2E3440, 0xBF616A, 0xECEFF4, 0x434C5E, 0x5E81AC, 0x3B4252, 0x434C5E, 0x88C0D0, 0x434C5E, 0x81A1C1,
    0xECEFF4, 0xD08770, 0xD8DEE9, 0x4C566A, 0xEBCB8B, 0xECEFF4, 0x768198, 0x434C5E};
constexpr Palette kNordLight = {
    0xECEFF4, 0xD8DEE9, 0xE5E9F0, 0xFFFFFF, 0xD8DEE9, 0xE5E9F0, 0x000000, 0x2E3440, 0x4C566A, 0x5E81AC,
    0xFFFFFF, 0xBF616A, 0xFFFFFF, 0xB4BCCA, 0xD8E5EE, 0xD8DEE9, 0xC4D5E5, 0x5E81AC, 0xD8E5EE, 0x456896,
    0x2E3440, 0xA0593A, 0x5E687C, 0x707A8E, 0x8F6700, 0x2E3440, 0x5E687C, 0xB4BCCA};
constexpr Palette kAyuMirage = {
    0x242936, 0x1F2430, 0x1F2430, 0x1C212B, 0x1F2430, 0x242936, 0x000000, 0xCCCAC2, 0x707A8C, 0xFFCC66,
    0x1F2430, 0xFF6666, 0x1F2430, 0x363C4A, 0x404C5E, 0x2A3140, 0x354057, 0x73D0FF, 0x2A3140, 0x73D0FF,
    0xCCCAC2, 0xFFD173, 0x707A8C, 0x5C6773, 0xFFCC66, 0x5CCFE6, 0x707A8C, 0x363C4A};
constexpr Palette kCobalt2 = {
    0x193549, 0x15232D, 0x15232D, 0x0D3A58, 0x15232D, 0x193549, 0x000000, 0xFFFFFF, 0x9EFFFF, 0xFFC600,
    0x15232D, 0xFF9D00, 0x15232D, 0x35434D, 0x0D3A58, 0x0D3A58, 0x35434D, 0x2AFFDF, 0x0D3A58, 0x9EFFFF,
    0xFFFFFF, 0xFFC600, 0x9EFFFF, 0x638EA0, 0xFFC600, 0x2AFFDF, 0x9EFFFF, 0x35434D};
constexpr Palette kOneDark = {
    0x282C34, 0x21252B, 0x21252B, 0x3E4452, 0x21252B, 0x2C323C, 0x000000, 0xABB2BF, 0x5C6370, 0x61AFEF,
    0x282C34, 0xE06C75, 0x282C34, 0x3E4452, 0x3E4452, 0x2C323C, 0x3E4452, 0x56B6C2, 0x3B4048, 0x61AFEF,
    0xABB2BF, 0xE5C07B, 0x5C6370, 0x5C6370, 0xE5C07B, 0xC678DD, 0x767E8E, 0x3E4452};
constexpr Palette kDracula = {
    0x282A36, 0x2D2F3D, 0x282A36, 0x44475A, 0x2D2F3D, 0x2D2F3D, 0x000000, 0xF8F8F2, 0x6272A4, 0xBD93F9,
    0x282A36, 0xFF5555, 0xF8F8F2, 0x44475A, 0x44475A, 0x2D2F3D, 0x383A47, 0x8BE9FD, 0x44475A, 0x8BE9FD,
    0xF8F8F2, 0xFFB86C, 0x6272A4, 0x6272A4, 0xF1FA8C, 0xFF79C6, 0x6272A4, 0x44475A};
constexpr Palette kTokyoNight = {
    0x1A1B26, 0x1F2030, 0x16161E, 0x292E42, 0x16161E, 0x1F2030, 0x000000, 0xFFFFFF, 0xC0CAF5, 0x7AA2F7,
    0x1A1B26, 0xF7768E, 0xFFFFFF, 0x3B4261, 0x394B70, 0x292E42, 0x3B4261, 0x7DCFFF, 0x292E42, 0xFFFFFF,
    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xC0CAF5, 0xE0AF68, 0xFFFFFF, 0xC0CAF5, 0x292E42};
constexpr Palette kRosePineMoon = {
    0x232136, 0x2A273F, 0x2A273F, 0x393552, 0x2A273F, 0x2A273F, 0x000000, 0xE0DEF4, 0x908CAA, 0xC4A7E7,
    0x232136, 0xEB6F92, 0xE0DEF4, 0x393552, 0x3E8FB0, 0x393552, 0x44415A, 0x9CCFD8, 0x393552, 0x9CCFD8,
    0xE0DEF4, 0xF6C177, 0x6E6A86, 0x6E6A86, 0xF6C177, 0xC4A7E7, 0x6E6A86, 0x393552};
constexpr Palette kRosePineDawn = {
    0xFAF4ED, 0xFFFAF3, 0xFFFAF3, 0xF2E9E1, 0xF4EDE8, 0xFFFAF3, 0x000000, 0x575279, 0x797593, 0x907AA9,
    0xFFFAF3, 0xB4637A, 0xFFFAF3, 0xDFDAD9, 0xDFDAD9, 0xF2E9E1, 0xDFDAD9, 0x56949F, 0xF2E9E1, 0x286983,
    0x575279, 0xEA9D34, 0x9893A5, 0x797593, 0xD7827E, 0x907AA9, 0x827D9B, 0xDFDAD9};
// Slots 20 and 22 repeat the numbers of slots 7 and 8 here, since BuildRetroHiFiTheme copies the
// text colours over them anyway. Changing only slot 20 or 22 has no visible effect.
constexpr Palette kRetroHiFi = {
    0x131619, 0x1B1F23, 0x171B1E, 0x20262A, 0x1B1F23, 0x1D2226, 0x000000, 0xE8EDEA, 0x9FB1B5, 0x51DCE7,
    0x0C1C1F, 0xEF8284, 0x231012, 0x48565C, 0x204147, 0x212D31, 0x25474E, 0x51DCE7, 0x213136, 0x7BDEE6,
    0xE8EDEA, 0xEAC382, 0x9FB1B5, 0xA9B9B5, 0xF4C56F, 0x7BDEE6, 0x9FB1B5, 0x48565C};

// Weighted average in whole numbers; the 50 rounds to the nearest value instead of down. With a =
// 14, aPercent = 91 and b = 245 the sum is 1274 + 2205 + 50 = 3529, which gives 35, where plain
// truncation would give 34. The result stays between a and b as long as aPercent is within 0..100.
int MixChannel(int a, int aPercent, int b) { return (a * aPercent + b * (100 - aPercent) + 50) / 100; }

} // namespace

// The position in this list is what gives a palette number its meaning: swapping two entries swaps
// those two colours in every theme. A missing entry would still compile and leave a null member
// pointer at the end, which FromPalette would then dereference.
const std::array<ThemeColourMember, kThemeSlotCount>& ThemeSlots() {
    static const std::array<ThemeColourMember, kThemeSlotCount> slots = {
        &ThemeData::window_bg,     &ThemeData::header_bg,        &ThemeData::sidebar_bg,
        &ThemeData::input_bg,      &ThemeData::icon_button_bg,   &ThemeData::surface,
        &ThemeData::black,         &ThemeData::text,             &ThemeData::text_muted,
        &ThemeData::accent,        &ThemeData::on_accent,        &ThemeData::danger,
        &ThemeData::on_danger,     &ThemeData::divider,          &ThemeData::accent_tint,
        &ThemeData::surface_alt,   &ThemeData::accent_tint_soft, &ThemeData::attachment_accent,
        &ThemeData::badge_bg,      &ThemeData::user_accent,      &ThemeData::assistant_accent,
        &ThemeData::warm_accent,   &ThemeData::notice_text,      &ThemeData::thinking_text,
        &ThemeData::code_text,     &ThemeData::heading_text,     &ThemeData::code_frame,
        &ThemeData::rule_line,
    };
    return slots;
}

// The ids have to match the ones ResolveThemeForAppearance compares with. An entry added here
// without a builder there can be chosen in the menu but shows the dark palette. Initialisation of
// a local static is thread-safe in C++, so the first call may come from any thread.
const std::vector<ThemeListEntry>& GetThemeList() {
    static const std::vector<ThemeListEntry> list = {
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
    return list;
}

// The id passed here matters beyond the label: "dark" is the name for which CwHoverAccent returns
// assistant_accent instead of accent.
ThemeData BuildDarkTheme() { return FromPalette("dark", kDark); }
ThemeData BuildLightTheme() { return FromPalette("light", kLight); }
ThemeData BuildNordTheme() { return FromPalette("nord", kNord); }
ThemeData BuildNordLightTheme() { return FromPalette("nord-light", kNordLight); }
ThemeData BuildAyuMirageTheme() { return FromPalette("ayu-mirage", kAyuMirage); }
ThemeData BuildCobalt2Theme() { return FromPalette("cobalt2", kCobalt2); }
ThemeData BuildOneDarkTheme() { return FromPalette("one-dark", kOneDark); }
ThemeData BuildDraculaTheme() { return FromPalette("dracula", kDracula); }
ThemeData BuildTokyoNightTheme() { return FromPalette("tokyo-night", kTokyoNight); }
ThemeData BuildRosePineMoonTheme() { return FromPalette("rose-pine-moon", kRosePineMoon); }
ThemeData BuildRosePineDawnTheme() { return FromPalette("rose-pine-dawn", kRosePineDawn); }

ThemeData BuildRetroHiFiTheme() {
    ThemeData theme = FromPalette("retro-hi-fi", kRetroHiFi);
    // This palette names its assistant and notice colours after the text colours.
    theme.assistant_accent = theme.text;
    theme.notice_text = theme.text_muted;
    return theme;
}

bool SystemAppsUseLightTheme() {
    // Asking GTK needs an initialised GUI application; without one behave as if the
    // setting were missing.
    const wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || !app->IsGUI()) return false;
    return !wxSystemSettings::GetAppearance().IsDark();
}

// "system" is handled first because it has no palette of its own and borrows the light or dark
// one. Other ids ignore systemUsesLight.
ThemeData ResolveThemeForAppearance(const std::string& id, bool systemUsesLight) {
    if (id == "system") {
        ThemeData theme = systemUsesLight ? BuildLightTheme() : BuildDarkTheme();
        // The dark variant of the system theme differs from "dark" in this slot: assistant_accent
        // becomes the text colour 0xF5F5F5 instead of 0x7DD4A0. The light variant is left as
        // built.
        if (!systemUsesLight) theme.assistant_accent = theme.text;
        // Replaces the "dark" or "light" set by the builder. As a result CwHoverAccent gives
        // accent for the system theme even when it carries the dark palette.
        theme.name = "system";
        return theme;
    }
    struct Builder {
        const char* id;
        ThemeData (*build)();
    };
    // "dark" is absent on purpose of the lookup: it falls through to the last return together with
    // empty and unknown ids, and all of them get a theme named "dark".
    static constexpr Builder kBuilders[] = {
        {"light", BuildLightTheme},
        {"ayu-mirage", BuildAyuMirageTheme},
        {"cobalt2", BuildCobalt2Theme},
        {"dracula", BuildDraculaTheme},
        {"nord", BuildNordTheme},
        {"nord-light", BuildNordLightTheme},
        {"one-dark", BuildOneDarkTheme},
        {"retro-hi-fi", BuildRetroHiFiTheme},
        {"rose-pine-moon", BuildRosePineMoonTheme},
        {"rose-pine-dawn", BuildRosePineDawnTheme},
        {"tokyo-night", BuildTokyoNightTheme},
    };
    for (const Builder& b : kBuilders)
        if (id == b.id) return b.build();
    return BuildDarkTheme();
}

ThemeData ResolveTheme(const std::string& id) {
    // The desktop is queried only for "system", because && stops at the first false. For other ids
    // the false passed on has no influence.
    return ResolveThemeForAppearance(id, id == "system" && SystemAppsUseLightTheme());
}

wxColour CwMixColours(const wxColour& a, int aPercent, const wxColour& b) {
    return wxColour(MixChannel(a.Red(), aPercent, b.Red()), MixChannel(a.Green(), aPercent, b.Green()),
                    MixChannel(a.Blue(), aPercent, b.Blue()));
}

// The channels are widened to int before adding, so 255 + 255 does not overflow. The shift rounds
// down: 14 and 109 add up to 123 and give 61.
wxColour CwMeanColour(const wxColour& a, const wxColour& b) {
    return wxColour((a.Red() + b.Red()) >> 1, (a.Green() + b.Green()) >> 1, (a.Blue() + b.Blue()) >> 1);
}

// Returns a reference into the given theme, so the theme has to outlive its use. Binding the
// result of a call on a temporary ThemeData would leave it dangling.
const wxColour& CwHoverAccent(const ThemeData& theme) {
    return theme.name == "dark" ? theme.assistant_accent : theme.accent;
}
