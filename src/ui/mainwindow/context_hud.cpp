/*
 * Paints a popup of sections, rows and bars above a footer of text buttons, all drawn by hand
 * without child controls. ComputeLayout measures the model into member metrics, ComputeSize fits
 * them to the display and OnPaint draws from the same metrics, so a new model or theme goes
 * through ComputeSize before it is shown. OnPaint also stores the button rectangles that the mouse
 * handlers test. m_scroll moves the sections only, while the footer stays in place.
 */
#include "ui/mainwindow/context_hud.h"

#include "app/fonts.h"
#include "mainwindow/context_hud_layout.h"

#include <wx/clipbrd.h>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

// wxWidgets returns an empty string for bytes that are not valid UTF-8, so such text is drawn as
// nothing.
wxString Utf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

} // namespace

// Neither measures nor places the popup: the metrics get their values in ComputeLayout, which runs
// through ComputeSize.
ContextHud::ContextHud(wxWindow* parent, const ThemeData& theme, HudModel model, Actions actions)
    : wxPopupWindow(parent, wxBORDER_NONE), m_theme(theme), m_model(std::move(model)),
      m_actions(std::move(actions)), m_copiedTimer(this) {
    m_font = wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE).FaceName(Utf8(CwFontFaceName("Consolas"))));
    m_boldFont = m_font.Bold();
    // wxAutoBufferedPaintDC in OnPaint needs this style. It also keeps the background from being
    // erased separately, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(m_theme.surface);
    RebuildButtons();
    Bind(wxEVT_PAINT, &ContextHud::OnPaint, this);
    Bind(wxEVT_MOTION, &ContextHud::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &ContextHud::OnLeave, this);
    Bind(wxEVT_LEFT_UP, &ContextHud::OnLeftUp, this);
    Bind(wxEVT_MOUSEWHEEL, &ContextHud::OnWheel, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        m_copied = false;
        Refresh();
    });
}

ContextHud::~ContextHud() {
    m_copiedTimer.Stop();
}

// Copy stats has to stay at index 0, since ShownLabel and OnPaint single it out by that index. The
// new rectangles are empty and catch no click until the next paint fills them.
void ContextHud::RebuildButtons() {
    m_buttons.clear();
    // The old index could now name another button, or none.
    m_hoverIndex = -1;
    const bool retro = HudRetroLook(m_theme);
    m_buttons.push_back({retro ? "Copy stats" : "[ Copy stats ]", wxRect(), false, [this] { CopyStats(); }});
    if (m_actions.openLog) {
        m_buttons.push_back({retro ? "Open log" : "[ Open log ]", wxRect(), false, [this] {
                                 if (m_actions.openLog)
                                     m_actions.openLog();
                             }});
    }
    m_buttons.push_back({retro ? "Close" : "[ Close ]", wxRect(), true, [this] { Close(); }});
}

void ContextHud::CopyStats() {
    // Another program may hold the clipboard. In that case the label does not change to Copied.
    if (!wxTheClipboard->Open())
        return;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(Utf8(m_model.copyText)));
    wxTheClipboard->Close();
    m_copied = true;
    // Starting a running timer restarts it, so a second click shows the label for another full
    // 1200 ms.
    m_copiedTimer.StartOnce(1200);
    Refresh();
}

void ContextHud::Close() {
    if (m_actions.close) {
        // The callback destroys the popup: not from inside its own click handler.
        std::function<void()> close = m_actions.close;
        // The closure owns a copy of the callback, so the function object outlives the popup that
        // it destroys.
        CallAfter([close] { close(); });
    } else {
        Hide();
    }
}

// Only the drawn text changes to Copied. OnPaint still measures button.label, so the button's
// width and hit area do not jump while the timer runs.
wxString ContextHud::ShownLabel(size_t index) const {
    if (index >= m_buttons.size())
        return wxString();
    if (index == 0 && m_copied)
        return HudRetroLook(m_theme) ? "Copied" : "[ Copied ]";
    return m_buttons[index].label;
}

void ContextHud::ComputeLayout() {
    wxClientDC dc(this);
    dc.SetFont(m_font);
    const bool retro = HudRetroLook(m_theme);
    m_charHeight = dc.GetCharHeight();
    m_inset = FromDIP(14);
    m_lineHeight = m_charHeight + FromDIP(5);
    m_gap = FromDIP(14);
    m_minBarWidth = FromDIP(96);
    m_barHeight = FromDIP(retro ? 10 : 6);
    m_labelWidth = 0;
    m_valueWidth = 0;

    auto width = [&dc](const std::string& text, const wxFont& font) {
        dc.SetFont(font);
        return dc.GetTextExtent(Utf8(text)).GetWidth();
    };
    // Collects the lines that do not share the bar columns: a title with its subtitle, and rows
    // without a bar.
    int widest = 0;
    for (const HudSection& section : m_model.sections) {
        int line = width(section.title, m_boldFont);
        if (!section.subtitle.empty())
            line += m_gap + width(section.subtitle, m_font);
        widest = std::max(widest, line);
        for (const HudRow& row : section.rows)
            if (!row.label.empty())
                m_labelWidth = std::max(m_labelWidth, width(row.label, m_font));
    }
    // A second pass, because it needs the final m_labelWidth, the widest label of all sections.
    // With a label column of 120 and a gap of 14, a value of 200 without a bar counts as 334.
    for (const HudSection& section : m_model.sections) {
        for (const HudRow& row : section.rows) {
            const int value = width(row.value, m_font);
            // Only rows with a bar set the width of the value column; the others may run on into
            // the space where a bar would be.
            if (row.bar >= 0)
                m_valueWidth = std::max(m_valueWidth, value);
            else
                widest = std::max(widest, value + (row.label.empty() ? 0 : m_labelWidth + m_gap));
        }
    }
    int buttons = 0;
    // The width lambda leaves its last font in the dc, while the buttons are drawn in m_font.
    dc.SetFont(m_font);
    for (const HudButton& button : m_buttons)
        buttons += dc.GetTextExtent(button.label).GetWidth() + m_gap + (retro ? FromDIP(16) : 0);

    // The widest demand wins. With values of 60, labels of 100, gaps of 14 and a bar of 96 the
    // columns need 284; if nothing else is wider, the 360 minimum applies and two insets of 14
    // make it 388.
    m_bestWidth =
        std::max({m_valueWidth + 2 * m_gap + m_labelWidth + m_minBarWidth, widest, buttons, FromDIP(360)}) +
        2 * m_inset;
    // Has to add up the same steps by which OnPaint advances y, or the scroll range would end too
    // early or too late. With lines of 20 and a bar of 6, a first section with a fill and three
    // rows takes 20 + 14 + 60 = 94.
    m_contentHeight = 0;
    for (size_t i = 0; i < m_model.sections.size(); ++i) {
        const HudSection& section = m_model.sections[i];
        if (i > 0)
            m_contentHeight += FromDIP(10);
        m_contentHeight += m_lineHeight;
        if (section.fill >= 0)
            m_contentHeight += FromDIP(8) + m_barHeight;
        m_contentHeight += m_lineHeight * static_cast<int>(section.rows.size());
    }
    // The 10 is the gap above the buttons; the retro look adds its padding of 4 above and 4 below
    // the text.
    m_footerHeight = m_lineHeight + FromDIP(10) + (retro ? FromDIP(8) : 0);
}

wxRect ContextHud::DisplayArea() const {
    // The anchor decides which display counts, and the popup's own position only when there is
    // none. A window outside all displays falls back to the first one.
    int index = wxDisplay::GetFromWindow(m_anchor ? m_anchor : static_cast<const wxWindow*>(this));
    if (index == wxNOT_FOUND)
        index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

// The room left for the sections between the insets and the footer, 0 when the window is too small
// for both.
int ContextHud::VisibleHeight() const {
    return std::max(0, GetClientSize().GetHeight() - 2 * m_inset - m_footerHeight);
}

wxSize ContextHud::ComputeSize() {
    ComputeLayout();
    const wxRect area = DisplayArea();
    const int margin = FromDIP(12);
    const int bestHeight = m_contentHeight + m_footerHeight + 2 * m_inset;
    // The display less its margins caps the width, but the cap does not fall below 240 DIP. An
    // area of 800 with margins of 12 allows 776.
    const int width = std::min(m_bestWidth, std::max(FromDIP(240), area.GetWidth() - 2 * margin));
    // The cap leaves at least the footer and three lines, so some content stays readable on a very
    // low display.
    const int height = std::min(
        bestHeight, std::max(m_footerHeight + 3 * m_lineHeight + 2 * m_inset, area.GetHeight() - 2 * margin));
    // Taken from the new height and not from VisibleHeight, because the caller has not applied the
    // size yet.
    const int visible = std::max(0, height - 2 * m_inset - m_footerHeight);
    // Shorter content pulls the scroll position back: with 500 of content and 400 visible it can
    // be 100 at most.
    m_scroll = std::clamp(m_scroll, 0, std::max(0, m_contentHeight - visible));
    return wxSize(width, height);
}

void ContextHud::PositionNearAnchor() {
    const wxRect area = DisplayArea();
    const wxRect anchor = m_anchor ? m_anchor->GetScreenRect() : area;
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_anchor);
    // Reads the size the window has now, so SetSize has to come before this method.
    const wxSize size = GetSize();
    int x = 0, y = 0;
    PlaceHudNearAnchor({area.x, area.y, area.width, area.height},
                       {anchor.x, anchor.y, anchor.width, anchor.height}, size.GetWidth(), size.GetHeight(),
                       FromDIP(12), std::max(0, scrollBar), x, y);
    if (GetPosition() != wxPoint(x, y))
        Move(x, y);
}

void ContextHud::SetTheme(const ThemeData& theme) {
    m_theme = theme;
    SetBackgroundColour(m_theme.surface);
    // Comes before ComputeSize, which measures the labels: the two looks use different texts and
    // paddings.
    RebuildButtons();
    SetSize(ComputeSize());
    PositionNearAnchor();
    Refresh();
}

void ContextHud::SetOpenLogAction(std::function<void()> openLog) {
    // The buttons are rebuilt only when the action appears or goes. Replacing one function with
    // another needs no rebuild, because the button's closure reads m_actions.openLog at the click,
    // and the hover state survives.
    const bool had = static_cast<bool>(m_actions.openLog);
    m_actions.openLog = std::move(openLog);
    if (had != static_cast<bool>(m_actions.openLog)) {
        RebuildButtons();
        Refresh();
    }
}

void ContextHud::UpdateModel(HudModel model) {
    m_model.sections = std::move(model.sections);
    m_model.copyText = std::move(model.copyText);
    const wxSize size = ComputeSize();
    // Moved only when the size changes, so a plain update of the numbers leaves the popup where it
    // is.
    if (size != GetSize()) {
        SetSize(size);
        PositionNearAnchor();
    }
    Refresh();
}

// Ellipsize measures with the font currently set in dc, so the caller selects the font first.
void ContextHud::DrawClipped(wxDC& dc, const wxString& text, int x, int y, int maxWidth) {
    const wxString shown = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, std::max(1, maxWidth));
    dc.DrawText(shown, x, y);
}

// The pieces are relative to the bar's corner. The track is drawn first, since the fill goes over
// it.
void ContextHud::DrawBar(wxDC& dc, int x, int y, int width, double fraction, const wxColour& fill,
                         const wxColour& track) {
    const HudBarPieces bar = ComputeHudBar(width, m_barHeight, fraction, HudRetroLook(m_theme), FromDIP(8),
                                           FromDIP(2), FromDIP(2));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(track));
    for (const HudRect& r : bar.track)
        dc.DrawRectangle(x + r.x, y + r.y, r.width, r.height);
    dc.SetBrush(wxBrush(fill));
    for (const HudRect& r : bar.fill)
        dc.DrawRectangle(x + r.x, y + r.y, r.width, r.height);
}

void ContextHud::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize client = GetClientSize();
    const bool retro = HudRetroLook(m_theme);
    const wxColour accent = HudAccent(m_theme);
    const wxColour track = HudTrackColour(m_theme);
    dc.SetBackground(wxBrush(m_theme.surface));
    dc.Clear();
    dc.SetPen(wxPen(m_theme.divider));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, client.GetWidth(), client.GetHeight());

    const int visible = VisibleHeight();
    // Clamped once more against the real client size, which may differ from the size that
    // ComputeSize asked for.
    m_scroll = std::clamp(m_scroll, 0, std::max(0, m_contentHeight - visible));
    // Without the clip, lines scrolled partly out of view would be drawn over the top inset and
    // the footer.
    dc.SetClippingRegion(0, m_inset, client.GetWidth(), visible);
    const int left = m_inset;
    const int right = client.GetWidth() - m_inset;
    const int contentWidth = right - left;
    const int textDrop = (m_lineHeight - m_charHeight) / 2;
    int y = m_inset - m_scroll;
    for (size_t i = 0; i < m_model.sections.size(); ++i) {
        const HudSection& section = m_model.sections[i];
        if (i > 0) {
            dc.SetPen(wxPen(m_theme.divider));
            dc.DrawLine(left, y + FromDIP(4), right, y + FromDIP(4));
            y += FromDIP(10);
        }
        dc.SetFont(m_font);
        int subtitleWidth = 0;
        if (!section.subtitle.empty()) {
            const wxString subtitle = Utf8(section.subtitle);
            // The subtitle gets at most half the width and the title the rest. With 400 of content
            // and a subtitle of 250, it is cut to 200 and the title has 400 - 14 - 200 = 186.
            subtitleWidth = std::min(dc.GetTextExtent(subtitle).GetWidth(), contentWidth / 2);
            const wxColour colour = section.fill >= 0 && section.tone != kHudToneAccent
                                        ? HudToneColour(m_theme, section.tone)
                                        : (retro ? m_theme.code_text : m_theme.text_muted);
            dc.SetTextForeground(colour);
            DrawClipped(dc, subtitle, right - subtitleWidth, y + textDrop, subtitleWidth);
        }
        dc.SetFont(m_boldFont);
        dc.SetTextForeground(retro ? accent : m_theme.text);
        DrawClipped(dc, Utf8(section.title), left, y + textDrop,
                    section.subtitle.empty() ? contentWidth : contentWidth - m_gap - subtitleWidth);
        y += m_lineHeight;
        if (section.fill >= 0) {
            DrawBar(dc, left, y + FromDIP(2), contentWidth, section.fill,
                    HudToneColour(m_theme, section.tone), track);
            if (retro && section.marker >= 0 && section.marker <= 1) {
                // Scaled by contentWidth - 1, so a marker of 1 starts on the last pixel column and
                // not beyond it.
                const int markX = left + static_cast<int>((contentWidth - 1) * section.marker);
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(m_theme.code_text));
                dc.DrawRectangle(markX, y, std::max(1, FromDIP(1)), m_barHeight + FromDIP(4));
            }
            y += FromDIP(8) + m_barHeight;
        }
        dc.SetFont(m_font);
        for (const HudRow& row : section.rows) {
            const int valueX = left + m_labelWidth + m_gap;
            const int barX = left + m_labelWidth + 2 * m_gap + m_valueWidth;
            const int barWidth = right - barX;
            // When less than 24 DIP would be left for the bar it is dropped, and the value may use
            // the space up to the right edge.
            const bool withBar = row.bar >= 0 && barWidth >= FromDIP(24);
            if (!row.label.empty()) {
                dc.SetTextForeground(m_theme.text_muted);
                DrawClipped(dc, Utf8(row.label), left, y + textDrop, std::min(contentWidth, m_labelWidth));
            }
            dc.SetTextForeground(HudToneColour(m_theme, row.tone));
            DrawClipped(dc, Utf8(row.value), valueX, y + textDrop,
                        withBar ? std::min(right - valueX, m_valueWidth) : right - valueX);
            if (withBar)
                DrawBar(dc, barX, y + (m_lineHeight - m_barHeight) / 2, barWidth, row.bar, accent, track);
            y += m_lineHeight;
        }
    }
    dc.DestroyClippingRegion();

    if (visible > 0 && visible < m_contentHeight) {
        const int x = client.GetWidth() - FromDIP(3) - FromDIP(3);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(track));
        dc.DrawRectangle(x, m_inset, FromDIP(3), visible);
        // The thumb takes the same share of the track as the visible part has of the content: 200
        // visible of 500 gives 200 * 200 / 500 = 80. Long content still leaves a thumb of 16 DIP.
        const int thumb = std::max(FromDIP(16), visible * visible / std::max(2, m_contentHeight));
        const int range = m_contentHeight - visible;
        // Multiplied before dividing to keep integer precision. With a thumb of 80 on a track of
        // 200 and a scroll of 150 out of 300, it sits 60 below the inset; at full scroll it ends
        // at the bottom of the track.
        const int top = m_inset + (visible - thumb) * m_scroll / (range < 2 ? 1 : range);
        dc.SetBrush(wxBrush(m_theme.text_muted));
        dc.DrawRectangle(x, top, FromDIP(3), thumb);
    }

    dc.SetFont(m_font);
    const int buttonY = m_inset + visible + FromDIP(10);
    const int hInset = retro ? FromDIP(8) : 0;
    const int vInset = retro ? FromDIP(4) : 0;
    int cursor = left;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        HudButton& button = m_buttons[i];
        const bool hovered = static_cast<int>(i) == m_hoverIndex;
        const int width = dc.GetTextExtent(button.label).GetWidth() + 2 * hInset;
        const int height = m_lineHeight + 2 * vInset;
        // A right-aligned button does not advance cursor, so it leaves no gap in the row on the
        // left.
        const int x = button.alignRight ? right - width : cursor;
        // The hit area that OnMotion and OnLeftUp test, so they work with the positions of the
        // last paint.
        button.rect = wxRect(x, buttonY, width, height);
        if (retro) {
            dc.SetPen(wxPen(hovered || i == 0 ? accent : m_theme.divider));
            dc.SetBrush(wxBrush(hovered ? m_theme.accent_tint : m_theme.input_bg));
            dc.DrawRoundedRectangle(button.rect, FromDIP(4));
        }
        dc.SetTextForeground(hovered || (retro && i == 0) ? accent
                                                          : (retro ? m_theme.text : m_theme.text_muted));
        dc.DrawText(ShownLabel(i), x + hInset, buttonY + vInset + textDrop);
        if (!button.alignRight)
            cursor += width + m_gap;
    }
}

void ContextHud::OnMotion(wxMouseEvent& event) {
    int hover = -1;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].rect.Contains(event.GetPosition())) {
            hover = static_cast<int>(i);
            break;
        }
    }
    // Repaints only when the pointer enters or leaves a button, not at every mouse move.
    if (hover != m_hoverIndex) {
        m_hoverIndex = hover;
        SetCursor(hover >= 0 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        Refresh();
    }
    event.Skip();
}

void ContextHud::OnLeave(wxMouseEvent& event) {
    if (m_hoverIndex != -1) {
        m_hoverIndex = -1;
        SetCursor(wxNullCursor);
        Refresh();
    }
    event.Skip();
}

void ContextHud::OnLeftUp(wxMouseEvent& event) {
    for (const HudButton& button : m_buttons) {
        if (button.action && button.rect.Contains(event.GetPosition())) {
            std::function<void()> action = button.action; // the action may rebuild the buttons
            action();
            // The loop has to end here: if the action rebuilt m_buttons, its iterators and button
            // are no longer valid.
            return;
        }
    }
    event.Skip();
}

void ContextHud::OnWheel(wxMouseEvent& event) {
    const int visible = VisibleHeight();
    // With nothing to scroll the wheel event is passed on. Otherwise it is consumed, even at
    // either end of the range where the position stays the same.
    if (visible >= m_contentHeight) {
        event.Skip();
        return;
    }
    const int scroll =
        HudScrollAfterWheel(m_scroll, m_lineHeight, event.GetWheelRotation(), event.GetLinesPerAction(),
                            event.GetWheelDelta(), m_contentHeight, visible);
    if (scroll != m_scroll) {
        m_scroll = scroll;
        Refresh();
    }
}
