// Themed icons, buttons, dividers and hover tiles on real windows, in the dark and light themes.
#include "ui/widgets/hover_tile.h"
#include "ui/widgets/theme_helpers.h"
#include "ui/widgets/themed_icons.h"
#include "app/themes.h"

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const wxColour& c) { return c.GetAsString(wxC2S_HTML_SYNTAX).ToStdString(); }

struct FrameGuard {
    FrameGuard() : frame(new wxFrame(nullptr, wxID_ANY, "widgets", wxPoint(50, 50), wxSize(400, 300))) {}
    ~FrameGuard() { frame->Destroy(); }
    wxFrame* frame;
};

// The colour of the most saturated/most common opaque non-transparent pixel: the glyph colour.
wxColour GlyphColour(const wxBitmap& bmp) {
    wxImage img = bmp.ConvertToImage();
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x)
            if (!img.HasAlpha() || img.GetAlpha(x, y) == 255)
                return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
    return wxNullColour;
}

wxMouseEvent Mouse(wxWindow* w, wxEventType type) {
    wxMouseEvent e(type);
    e.SetEventObject(w);
    return e;
}

} // namespace

TEST(ThemedIconsGui, BitmapsInTheGlyphColour) {
    EXPECT_FALSE(MakeThemedIconBitmap(4, *wxRED, *wxRED, wxSize(24, 24)).IsOk());
    EXPECT_FALSE(MakeThemedIconBitmap(-1, *wxRED, *wxRED, wxSize(24, 24)).IsOk());
    for (int kind = 0; kind < 4; ++kind) {
        const wxBitmapBundle b = MakeThemedIconBitmap(kind, wxColour(0x7D, 0xD4, 0xA0), wxNullColour, wxSize(24, 24));
        ASSERT_TRUE(b.IsOk()) << kind;
        const wxBitmap bmp = b.GetBitmap(wxSize(48, 48));
        ASSERT_TRUE(bmp.IsOk());
        EXPECT_EQ(bmp.GetSize(), wxSize(48, 48));
        EXPECT_EQ(Hex(GlyphColour(bmp)), "#7DD4A0") << kind;
    }
}

TEST(ThemedIconsGui, IconButtonsInBothThemes) {
    ApplyIconButtonTheme(nullptr, ThemedIcon::Settings, BuildDarkTheme(), *wxBLACK); // ignored
    ApplyAgentButtonTheme(nullptr, BuildDarkTheme(), true);
    for (const char* id : {"dark", "light"}) {
        FrameGuard g;
        const ThemeData theme = ResolveTheme(id);
        auto* settings = new wxBitmapButton(g.frame, wxID_ANY, wxBitmapBundle(), wxDefaultPosition,
                                            wxDefaultSize, wxBORDER_NONE);
        ApplyIconButtonTheme(settings, ThemedIcon::Settings, theme, theme.header_bg);
        EXPECT_EQ(settings->GetBackgroundColour(), theme.header_bg) << id;
        EXPECT_EQ(settings->GetForegroundColour(), theme.text_muted) << id;
        EXPECT_EQ(Hex(GlyphColour(settings->GetBitmap())), Hex(theme.text_muted)) << id;
        EXPECT_EQ(Hex(GlyphColour(settings->GetBitmapCurrent())), Hex(CwHoverAccent(theme))) << id;
        EXPECT_EQ(Hex(GlyphColour(settings->GetBitmapFocus())), Hex(theme.text)) << id;
        EXPECT_EQ(Hex(GlyphColour(settings->GetBitmapPressed())), Hex(theme.accent)) << id;
        EXPECT_EQ(Hex(GlyphColour(settings->GetBitmapDisabled())),
                  Hex(CwMeanColour(theme.header_bg, theme.text_muted)))
            << id;

        // A window that is not a button is left alone.
        auto* panel = new wxPanel(g.frame);
        const wxColour before = panel->GetBackgroundColour();
        ApplyIconButtonTheme(panel, ThemedIcon::Attach, theme, *wxRED);
        EXPECT_EQ(panel->GetBackgroundColour(), before);

        auto* agent = new wxBitmapButton(g.frame, wxID_ANY, wxBitmapBundle());
        ApplyAgentButtonTheme(agent, theme, true);
        EXPECT_EQ(agent->GetBackgroundColour(), theme.icon_button_bg);
        EXPECT_EQ(Hex(GlyphColour(agent->GetBitmap())), Hex(CwHoverAccent(theme))) << id;
    }
    // The robot in the dark theme: #7DD4A0 when on.
    FrameGuard g;
    auto* agent = new wxBitmapButton(g.frame, wxID_ANY, wxBitmapBundle());
    ApplyAgentButtonTheme(agent, BuildDarkTheme(), true);
    EXPECT_EQ(Hex(GlyphColour(agent->GetBitmapPressed())), "#7DD4A0");
}

TEST(ThemeHelpersGui, ButtonsDividerAndRecursiveColours) {
    for (const char* id : {"dark", "light"}) {
        FrameGuard g;
        const ThemeData theme = ResolveTheme(id);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        wxButton* accent = MakeAccentButton(g.frame, wxID_OK, "OK", theme);
        wxButton* secondary = MakeSecondaryButtonSized(g.frame, wxID_CANCEL, "Cancel", theme, 40);
        wxPanel* divider = MakeDividerLine(g.frame, theme);
        sizer->Add(accent);
        sizer->Add(secondary);
        sizer->Add(divider, 1, wxEXPAND); // even given a share of the height
        g.frame->SetSizer(sizer);
        g.frame->Show();
        g.frame->Layout();

        EXPECT_EQ(accent->GetBackgroundColour(), theme.accent) << id;
        EXPECT_EQ(accent->GetForegroundColour(), theme.on_accent) << id;
        EXPECT_EQ(accent->GetParent(), g.frame);
        EXPECT_EQ(accent->GetFont().GetPointSize(), 10);
        EXPECT_EQ(accent->GetFont().GetNumericWeight(), 600);
        EXPECT_EQ(accent->GetSize().GetHeight(), 32) << id;
        EXPECT_EQ(secondary->GetBackgroundColour(), theme.surface) << id;
        EXPECT_EQ(secondary->GetForegroundColour(), theme.text_muted) << id;
        EXPECT_EQ(secondary->GetSize().GetHeight(), 40) << id;
        EXPECT_EQ(divider->GetSize().GetHeight(), 1) << id;
        EXPECT_EQ(divider->GetSize().GetWidth(), g.frame->GetClientSize().GetWidth()) << id;
        EXPECT_EQ(divider->GetBackgroundColour(), theme.divider) << id;

        // Disabled, the label fades halfway to the background; enabled again, it is back.
        accent->Disable();
        EXPECT_EQ(accent->GetForegroundColour(), CwMeanColour(theme.on_accent, theme.accent)) << id;
        accent->Enable();
        EXPECT_EQ(accent->GetForegroundColour(), theme.on_accent) << id;
    }
    {
        const ThemeData dark = BuildDarkTheme();
        FrameGuard g;
        EXPECT_EQ(Hex(MakeAccentButton(g.frame, wxID_ANY, "a", dark)->GetBackgroundColour()), "#2B88D8");
        EXPECT_EQ(Hex(MakeAccentButton(g.frame, wxID_ANY, "a", dark)->GetForegroundColour()), "#FFFFFF");
        EXPECT_EQ(Hex(MakeSecondaryButton(g.frame, wxID_ANY, "b", dark)->GetBackgroundColour()), "#17212B");
        EXPECT_EQ(Hex(MakeSecondaryButton(g.frame, wxID_ANY, "b", dark)->GetForegroundColour()), "#6D7F8E");
    }

    FrameGuard g;
    auto* outer = new wxPanel(g.frame);
    auto* inner = new wxPanel(outer);
    auto* label = new wxStaticText(inner, wxID_ANY, "label");
    auto* button = new wxButton(inner, wxID_ANY, "button");
    auto* text = new wxTextCtrl(inner, wxID_ANY, "text");
    auto* top = new wxStaticText(g.frame, wxID_ANY, "top");
    const wxColour textBefore = text->GetForegroundColour();
    ApplyThemeRecursive(nullptr, *wxRED, *wxGREEN, *wxBLUE);
    ApplyThemeRecursive(g.frame, *wxRED, *wxGREEN, *wxBLUE);
    EXPECT_EQ(label->GetForegroundColour(), *wxRED);
    EXPECT_EQ(top->GetForegroundColour(), *wxRED);
    EXPECT_EQ(button->GetBackgroundColour(), *wxGREEN);
    EXPECT_EQ(button->GetForegroundColour(), *wxBLUE);
    EXPECT_EQ(text->GetForegroundColour(), textBefore);

    // Title bars follow the desktop here: a window with or without a handle is fine.
    ApplyDarkTitleBar(nullptr, true);
    ApplyDarkTitleBar(g.frame, false);

    auto* models = new CwModelCheckList(g.frame, wxID_ANY, wxDefaultPosition, wxSize(-1, 150));
    models->Append("model-a");
    models->Check(0);
    models->SetSelection(0);
    EXPECT_TRUE(models->IsChecked(0));
}

TEST(HoverTileGui, TileFollowsThePointerUnlessDisabled) {
    for (const char* id : {"dark", "light"}) {
        FrameGuard g;
        ThemeData theme = ResolveTheme(id);
        auto* button = new wxButton(g.frame, wxID_ANY, "tile");
        std::vector<bool> calls;
        CwHoverTile::Bind(
            button, [&]() -> const ThemeData& { return theme; }, [](const ThemeData& t) { return t.surface; },
            [&](bool h) { calls.push_back(h); });
        const wxColour hovered = CwHoverTileColour(theme.surface, theme.text, true);

        auto enter = Mouse(button, wxEVT_ENTER_WINDOW);
        button->GetEventHandler()->ProcessEvent(enter);
        EXPECT_EQ(button->GetBackgroundColour(), hovered) << id;
        for (int i = 0; i < 3; ++i) {
            auto motion = Mouse(button, wxEVT_MOTION);
            button->GetEventHandler()->ProcessEvent(motion);
        }
        EXPECT_EQ(calls, std::vector<bool>({true})) << id;

        // A click returns it to rest although the pointer is still over it.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        EXPECT_EQ(button->GetBackgroundColour(), theme.surface) << id;
        EXPECT_EQ(calls, std::vector<bool>({true, false})) << id;

        // Disabled while hovered: back to rest at the next motion, and no hover while disabled.
        auto motion = Mouse(button, wxEVT_MOTION);
        button->GetEventHandler()->ProcessEvent(motion);
        button->Disable();
        button->GetEventHandler()->ProcessEvent(motion);
        EXPECT_EQ(button->GetBackgroundColour(), theme.surface) << id;
        EXPECT_EQ(calls, std::vector<bool>({true, false, true, false})) << id;
        button->GetEventHandler()->ProcessEvent(enter);
        EXPECT_EQ(calls.size(), 4u);
    }
    // Null buttons and empty getters are ignored.
    CwHoverTile::Bind(nullptr, [] () -> const ThemeData& { static ThemeData t; return t; },
                      [](const ThemeData& t) { return t.surface; }, nullptr);
    FrameGuard g;
    auto* button = new wxButton(g.frame, wxID_ANY, "x");
    CwHoverTile::Bind(button, nullptr, [](const ThemeData& t) { return t.surface; }, nullptr);
    auto enter = Mouse(button, wxEVT_ENTER_WINDOW);
    button->GetEventHandler()->ProcessEvent(enter); // nothing bound, nothing happens
}

TEST(HoverTileGui, GlyphReportsChangesOnly) {
    FrameGuard g;
    auto* button = new wxButton(g.frame, wxID_ANY, "glyph");
    std::vector<bool> calls;
    CwHoverTile::BindGlyph(button, [&](bool h) { calls.push_back(h); });
    CwHoverTile::BindGlyph(nullptr, [&](bool h) { calls.push_back(h); });
    for (wxEventType t : {wxEVT_ENTER_WINDOW, wxEVT_MOTION, wxEVT_MOTION, wxEVT_LEAVE_WINDOW, wxEVT_LEAVE_WINDOW}) {
        auto e = Mouse(button, t);
        button->GetEventHandler()->ProcessEvent(e);
    }
    EXPECT_EQ(calls, std::vector<bool>({true, false}));
    button->Disable();
    auto e = Mouse(button, wxEVT_ENTER_WINDOW);
    button->GetEventHandler()->ProcessEvent(e);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(ThemesGui, SystemThemeFollowsTheDesktopAppearance) {
    const bool light = !wxSystemSettings::GetAppearance().IsDark();
    EXPECT_EQ(SystemAppsUseLightTheme(), light);
    const ThemeData system = ResolveTheme("system");
    EXPECT_EQ(system.name, "system");
    EXPECT_EQ(Hex(system.assistant_accent), light ? "#0E6934" : "#F5F5F5");
}
