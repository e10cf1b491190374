/*
 * Builds the row across the top of a window and keeps it usable as the window narrows.
 * BuildHeaderBar creates the widgets, hands raw pointers to them back to the caller, and leaves
 * their ownership to the wx parent windows. The row is a custom panel that, on a size event or a
 * call to RefitHeaderBar, works out how much width is left for the model name and shrinks or grows
 * that label alone. The panel knows its parts through pointers that are filled during the build,
 * and its fitting does nothing until they are set.
 */
#include "ui/mainwindow/header_bar.h"

#include "app/fonts.h"
#include "ui/widgets/themed_icons.h"
#include "app/themes.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

StatusDot::StatusDot(wxWindow* parent, int diameter)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(diameter, diameter), wxTAB_TRAVERSAL | wxBORDER_NONE),
      m_diameter(diameter) {
    // wxAutoBufferedPaintDC requires this background style, set before the first paint; it also
    // stops a separate background erase, so OnPaint has to fill the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &StatusDot::OnPaint, this);
}

void StatusDot::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // The area around the circle takes the parent's colour, so the square panel does not show; a
    // new colour on the parent appears here at the next repaint.
    const wxColour back = GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(back));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_ready ? m_readyColour : m_idleColour));
    const int r = m_diameter / 2;
    // The radius is one less than half the diameter so the edge is not clipped: a diameter of 10
    // gives a centre at 5,5 and a radius of 4.
    dc.DrawCircle(r, r, r - 1);
}

wxFont HeaderPillFont() {
    // The teletype family is the hint wx goes by when the named face is not installed, so the pill
    // stays monospaced.
    return wxFont(wxFontInfo(12).Family(wxFONTFAMILY_TELETYPE).FaceName(CwFontFaceName("Consolas")));
}

namespace {

wxFont DefaultAt(int points, int weight = wxFONTWEIGHT_NORMAL) {
    // Works on a copy; the shared wxNORMAL_FONT keeps its size and weight.
    wxFont font = *wxNORMAL_FONT;
    font.SetPointSize(points);
    font.SetNumericWeight(weight);
    return font;
}

wxButton* GlyphButton(wxWindow* parent, const wxString& glyph, wxSize size, int points, const ThemeData& theme,
                      const wxString& tip) {
    auto* button = new wxButton(parent, wxID_ANY, glyph, wxDefaultPosition, size, wxBORDER_NONE);
    // Colours are read from the theme once, here, and no reference to it is kept; after a theme
    // change they must be set on the button again.
    button->SetBackgroundColour(theme.header_bg);
    button->SetForegroundColour(theme.text_muted);
    button->SetFont(DefaultAt(points));
    button->SetCursor(wxCursor(wxCURSOR_HAND));
    button->SetToolTip(tip);
    return button;
}

// Used in two places that must agree: the sizer border around the pill in BuildHeaderBar, and the
// 24 px that Refit counts for both sides.
constexpr int kPillGap = 12; // on either side of the pill, kept when the header is at its narrowest

// The header panel: on every size it lets the model label give way before the sizer would
// cut the title, the pill or the buttons.
class HeaderPanel : public wxPanel {
public:
    explicit HeaderPanel(wxWindow* parent)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE) {
        Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            Refit();
            event.Skip(); // the sizer lays the row out with the label's new width
        });
    }

    void Refit() {
        // Size events can arrive while BuildHeaderBar is still adding widgets; until the pointers
        // are set there is nothing to measure.
        if (!m_label || !m_left || !m_pill || !m_right) return;
        const int labelNow = m_label->GetMinSize().x;
        const wxSize extent = m_label->GetTextExtent(m_label->GetLabel());
        // A long name is cut to at most 360 px; the whole of it stays in the tooltip.
        const int wanted = std::clamp(extent.x + 2, 24, 360);
        // The floor is never above the wanted width, which std::clamp below needs: a name shorter
        // than five capital Ms simply keeps its full width.
        const int floor = std::min(wanted, m_label->GetTextExtent("MMMMM").x + 2);
        // Sums the width of everything but the label. The pill's minimum already contains the
        // label's current width, so that is taken off again; an unset minimum of -1 counts as 0.
        // With left 150, right 320, pill 200 and a label of 96, others is 150 + 320 + 200 + 24 -
        // 96 = 598.
        const int others = m_left->GetMinSize().x + m_right->GetMinSize().x + m_pill->GetMinSize().x +
                           2 * kPillGap - std::max(labelNow, 0);
        // Continuing with 598, a floor of 52 and a wanted 360: a client width of 800 gives the
        // label 202, one of 1100 gives 360, and one of 600 gives 52.
        const int width = std::clamp(GetClientSize().x - others, floor, wanted);
        if (width != labelNow) {
            const int height = std::max(extent.y + 2, m_label->GetBestSize().y);
            m_label->SetMinSize(wxSize(width, height));
            m_label->SetSize(wxSize(width, height));
            // The pill panel caches its best size; without dropping it the row would go on
            // reserving the old width.
            m_pillPanel->InvalidateBestSize();
            m_pillPanel->Layout();
        }
        // The label's current width has been taken out of others, so this minimum does not depend
        // on how far the label is shrunk now: 598 + 52 = 650 in the example.
        SetMinSize(wxSize(others + floor, -1));
    }

    // Not owned. BuildHeaderBar sets m_left and m_right last, and from then on Refit takes effect.
    wxBoxSizer* m_left = nullptr;
    wxBoxSizer* m_pill = nullptr;
    wxBoxSizer* m_right = nullptr;
    wxPanel* m_pillPanel = nullptr;
    wxStaticText* m_label = nullptr;
};

wxStaticText* PillText(wxWindow* pill, const wxString& text, const wxColour& colour) {
    auto* label = new wxStaticText(pill, wxID_ANY, text);
    label->SetForegroundColour(colour);
    label->SetFont(HeaderPillFont());
    label->SetCursor(wxCursor(wxCURSOR_HAND));
    return label;
}

} // namespace

HeaderBarWidgets BuildHeaderBar(wxWindow* parent, wxBoxSizer* rootSizer, const ThemeData& theme) {
    HeaderBarWidgets w;
    auto* header = new HeaderPanel(parent);
    w.panel = header;
    w.panel->SetBackgroundColour(theme.header_bg);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxHORIZONTAL);
    auto* pillGroup = new wxBoxSizer(wxHORIZONTAL);
    auto* right = new wxBoxSizer(wxHORIZONTAL);

    w.sidebarToggle = GlyphButton(w.panel, wxString::FromUTF8("☰"), wxSize(52, 44), 18, theme,
                                  "Toggle sidebar");
    left->Add(w.sidebarToggle, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    w.title = new wxStaticText(w.panel, wxID_ANY, "Coralwing");
    w.title->SetForegroundColour(theme.text);
    w.title->SetFont(DefaultAt(15, 700));
    left->Add(w.title, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);

    w.modelPill = new wxPanel(w.panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    w.modelPill->SetBackgroundColour(theme.header_bg);
    w.modelPill->SetCursor(wxCursor(wxCURSOR_HAND));
    auto* pill = new wxBoxSizer(wxHORIZONTAL);
    w.pillOpen = PillText(w.modelPill, "[", theme.text_muted);
    pill->Add(w.pillOpen, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    w.statusDot = new StatusDot(w.modelPill, 10);
    w.statusDot->SetCursor(wxCursor(wxCURSOR_HAND));
    pill->Add(w.statusDot, 0, wxALIGN_CENTER_VERTICAL, 0);
    // No autoresize: a new name must not change the width Refit chose. The ellipsis goes in the
    // middle so both the start and the end of a long name stay readable.
    w.modelLabel = new wxStaticText(w.modelPill, wxID_ANY, "loading...", wxDefaultPosition, wxSize(96, -1),
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    w.modelLabel->SetForegroundColour(theme.text);
    w.modelLabel->SetFont(HeaderPillFont());
    // The mono face here is wider than the one the width was chosen for: keep "loading..." whole.
    const int labelWidth = std::max(96, w.modelLabel->GetTextExtent("loading...").x + 2);
    w.modelLabel->SetMinSize(wxSize(labelWidth, -1));
    w.modelLabel->SetSize(wxSize(labelWidth, -1));
    header->m_label = w.modelLabel;
    header->m_pill = pill;
    header->m_pillPanel = w.modelPill;
    w.modelLabel->SetCursor(wxCursor(wxCURSOR_HAND));
    pill->Add(w.modelLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    w.protocolBadge = new wxStaticText(w.modelPill, wxID_ANY, "native", wxDefaultPosition, wxSize(64, -1),
                                       wxST_NO_AUTORESIZE);
    w.protocolBadge->SetMinSize(wxSize(64, -1));
    w.protocolBadge->SetForegroundColour(theme.text_muted);
    w.protocolBadge->SetFont(DefaultAt(10, 400));
    w.protocolBadge->SetLabel(wxEmptyString);
    // A hidden item takes no room in the sizer, its 8 px border included.
    w.protocolBadge->Hide();
    pill->Add(w.protocolBadge, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    // Unlike the model label, this one resizes with its text, so a longer mode name widens the
    // pill and leaves less for the model name.
    w.thinkingLabel = PillText(w.modelPill, wxString::FromUTF8("· Auto"), theme.text_muted);
    w.thinkingLabel->SetName("Thinking mode for this conversation");
    w.thinkingLabel->SetToolTip(
        "Thinking for this conversation; applies to the next message.\nAuto uses the model's default. Off requests "
        "no thinking.\nOn enables thinking; Low, Medium and High request an effort level.\nSupport depends on the "
        "model and provider. Local models treat effort levels as On.\nClick to change. Unavailable while a turn is "
        "running.");
    pill->Add(w.thinkingLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    w.pillClose = PillText(w.modelPill, "]", theme.text_muted);
    pill->Add(w.pillClose, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    w.modelPill->SetSizer(pill);
    pillGroup->Add(w.modelPill, 0, wxALIGN_CENTER_VERTICAL);

    // Takes up the spare width of the right part, which pushes the meter and the buttons against
    // the window's edge.
    right->AddStretchSpacer(1);
    w.contextMeter = new wxStaticText(w.panel, wxID_ANY, wxString::FromUTF8("ctx 888.8k/888.8k ·elided"),
                                      wxDefaultPosition, wxSize(190, -1), wxST_NO_AUTORESIZE | wxALIGN_RIGHT);
    // Fixed width with right-aligned text, so the meter does not shift its neighbours as the
    // numbers change.
    w.contextMeter->SetMinSize(wxSize(190, -1));
    w.contextMeter->SetForegroundColour(theme.text_muted);
    w.contextMeter->SetBackgroundColour(theme.header_bg);
    w.contextMeter->SetFont(
        wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE).FaceName(CwFontFaceName("Consolas"))));
    w.contextMeter->SetLabel(wxEmptyString);
    w.contextMeter->Hide();
    right->Add(w.contextMeter, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    w.newChatButton = GlyphButton(w.panel, "+", wxSize(48, 44), 22, theme, "New Chat (Ctrl+N)");
    right->Add(w.newChatButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    w.settingsButton = new wxButton(w.panel, wxID_ANY, "Settings", wxDefaultPosition,
                                    w.panel->FromDIP(wxSize(52, 44)), wxBORDER_NONE | wxBU_NOTEXT, wxDefaultValidator,
                                    "Settings");
    ApplyIconButtonTheme(w.settingsButton, 0, theme, theme.header_bg);
    w.settingsButton->SetCursor(wxCursor(wxCURSOR_HAND));
    w.settingsButton->SetToolTip("Settings");
    right->Add(w.settingsButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    // U+24D8 is in no font Debian installs by default; U+2139 (the information sign) is in
    // DejaVu Sans.
    w.aboutButton = GlyphButton(w.panel, wxString::FromUTF8("ℹ"), wxSize(48, 44), 18, theme,
                                "About Coralwing");
    right->Add(w.aboutButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);

    header->m_left = left;
    header->m_right = right;
    // Left and right share the spare width equally, which centres the pill while each fits in its
    // share. With the meter shown the right part needs 190 + 10 + 48 + 4 + 52 + 2 + 48 + 8 = 362
    // px at 100 % scaling, without it 162.
    row->Add(left, 1, wxEXPAND);
    // A gap on either side that stays when the header is at its narrowest.
    row->Add(pillGroup, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, kPillGap);
    row->Add(right, 1, wxEXPAND);
    w.panel->SetSizer(row);
    rootSizer->Add(w.panel, 0, wxEXPAND);

    w.divider = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxTAB_TRAVERSAL | wxBORDER_NONE);
    w.divider->SetBackgroundColour(theme.divider);
    rootSizer->Add(w.divider, 0, wxEXPAND);
    return w;
}

void RefitHeaderBar(wxWindow* headerPanel) {
    // A null pointer or a window of another type fails the cast and is ignored.
    auto* header = dynamic_cast<HeaderPanel*>(headerPanel);
    if (!header) return;
    header->Refit();
    // Refit lays out the inside of the pill only; the row has to be laid out as well to move the
    // pill and its neighbours.
    header->Layout();
}
