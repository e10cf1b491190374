/*
 * Lays out, paints and hit-tests the conversation list as one scrolled window, without a child
 * window per row. Relayout walks the model's items and records the top and height of each shown
 * one in m_placed; painting, hit tests and position lookups all read that table. It holds pointers
 * to the model's items, so Relayout has to run after the items change and before the table is used
 * again. Geometry is kept in unscrolled list coordinates and converted only where window
 * coordinates are needed. Mouse events become a Hit, which drives hover and tooltip here, while
 * clicks and drags go to the sidebar.
 */
#include "ui/sidebar/sidebar_list_canvas.h"

#include "app/themes.h"
#include "sidebar/sidebar_utils.h"
#include "ui/sidebar/conversation_sidebar.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <map>

using sidebar::AccentButtonColour;
using sidebar::HoverTint;
using sidebar::MixColours;
using sidebar::ProjectTagColour;
using sidebar::RowBaseColour;

namespace {

// The height of the header itself; Relayout adds kItemGap on top, so a date header takes 24 + 6 =
// 30 px of the list.
constexpr int kBucketHeight = 24;
// Also without the gap: a row takes 72 px. DrawRow and TagRect place their text at fixed offsets
// inside these 66 px (title at 9, time line from 32 to 52), so a smaller height needs those
// changed too.
constexpr int kRowHeight = 66;
constexpr int kItemGap = 6; // above every date header and row, and at their sides
constexpr int kScrollUnit = 8;

// The cache is keyed by the pointer, not by the text behind it, so pass only constants that live
// as long as the program; a reused buffer would get the glyph of its earlier content. The returned
// reference stays good when later glyphs are added, because std::map does not move its nodes.
const wxString& Glyph(const char* utf8) {
    // Each literal is decoded once; CI's locale would turn a narrow literal into nothing.
    static std::map<const char*, wxString> cache;
    auto it = cache.find(utf8);
    if (it == cache.end())
        it = cache.emplace(utf8, wxString::FromUTF8(utf8)).first;
    return it->second;
}

constexpr const char* kChevron = "\xE2\x9D\xAF";   // ❯
constexpr const char* kCollapsed = "\xE2\x96\xB6"; // ▶
constexpr const char* kExpanded = "\xE2\x96\xBC";  // ▼

// Matches the exact name "dark" only; under any other theme name the hovered chevron and dots use
// the plain accent colour.
bool IsDarkTheme(const ThemeData& theme) {
    return theme.name == "dark";
}

// FromUTF8 gives an empty string for malformed UTF-8, so a label with broken bytes is drawn and
// measured as empty.
wxString Wx(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}

} // namespace

SidebarListCanvas::SidebarListCanvas(wxWindow* parent, ConversationSidebar* sidebar)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxVSCROLL | wxWANTS_CHARS | wxBORDER_NONE),
      m_sidebar(sidebar) {
    // wxAutoBufferedPaintDC in OnPaint requires this style. The system then erases nothing, so
    // OnPaint has to fill the whole visible area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // A horizontal rate of 0 turns sideways scrolling off; contents are fitted or clipped to the
    // client width instead.
    SetScrollRate(0, kScrollUnit);
    SetCursor(wxCursor(wxCURSOR_HAND));
    m_headerFont = MonospaceFont(10, 700);
    m_bucketFont = MonospaceFont(8, 700);
    m_chevronFont = MonospaceFont(13, 700);
    m_titleFont = MonospaceFont(11, 700);
    m_timeFont = MonospaceFont(9, 400);
    m_tagFont = MonospaceFont(8, 500);
    m_badgeFont = MonospaceFont(9, 700);
    {
        wxClientDC dc(this);
        // A 16 px character height gives 44; a 12 px one gives 40, which is raised to 42, the 22
        // px badge plus 10 on each side. It is measured once, so a change of m_headerFont needs it
        // computed again.
        dc.SetFont(m_headerFont);
        // The header's tallest part: its labels with 14 px above and below, or the badge with 10.
        m_headerHeight = std::max(dc.GetCharHeight() + 28, 42);
    }
    Bind(wxEVT_PAINT, &SidebarListCanvas::OnPaint, this);
    Bind(wxEVT_SIZE, &SidebarListCanvas::OnSize, this);
    for (const wxEventTypeTag<wxMouseEvent>& type :
         {wxEVT_MOTION, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_RIGHT_UP})
        Bind(type, &SidebarListCanvas::OnMouse, this);
}

void SidebarListCanvas::ApplyTheme() {
    SetBackgroundColour(m_sidebar->m_theme->sidebar_bg);
    Refresh();
}

// Rebuilds the table from the top down, so m_placed is sorted by top and has no holes; the binary
// searches in PlacedAt and OnPaint depend on that. With a 42 px project header, then a date header
// and two rows, the tops are 0, 42, 72 and 144 and the content height is 216.
void SidebarListCanvas::Relayout() {
    m_placed.clear();
    int y = 0;
    for (const SidebarItem& item : m_sidebar->m_model.Items()) {
        // Items not shown get no entry, so they take no space and can be neither painted, hit nor
        // found by RowBounds.
        if (!item.shown)
            continue;
        int h = 0;
        switch (item.kind) {
        case SidebarItem::Kind::ProjectHeader:
            h = m_headerHeight;
            break;
        case SidebarItem::Kind::BucketHeader:
            h = kItemGap + kBucketHeight;
            break;
        case SidebarItem::Kind::Row:
            h = kItemGap + kRowHeight;
            break;
        }
        m_placed.push_back({&item, y, h});
        y += h;
    }
    m_contentHeight = y;
    // A hover path whose row has left the model is dropped here, since no mouse event need come to
    // clear it. No single row has to be invalidated, as the whole window is refreshed below.
    if (!m_hoverPath.empty() && !m_sidebar->m_model.FindRow(m_hoverPath))
        m_hoverPath.clear();
    if (!m_hoverActionsPath.empty() && !m_sidebar->m_model.FindRow(m_hoverActionsPath))
        m_hoverActionsPath.clear();
    SetVirtualSize(-1, m_contentHeight);
    Refresh();
}

// Heights do not depend on the width, so the table stays as it is. The full repaint is needed
// because the badges, tags and action buttons hang from the right edge.
void SidebarListCanvas::OnSize(wxSizeEvent& event) {
    SetVirtualSize(-1, m_contentHeight);
    Refresh();
    event.Skip();
}

// Takes y in list coordinates. upper_bound finds the first entry that starts below y, and the one
// before it is the candidate: with tops 0, 42, 72 and 144, y = 100 finds 144 and steps back to 72.
// Returns null above the first entry, below the last and for an empty list.
const SidebarListCanvas::Placed* SidebarListCanvas::PlacedAt(int y) const {
    auto it = std::upper_bound(m_placed.begin(), m_placed.end(), y,
                               [](int v, const Placed& p) { return v < p.top; });
    if (it == m_placed.begin())
        return nullptr;
    --it;
    return y < it->top + it->height ? &*it : nullptr;
}

// The painted part of an entry, in list coordinates. Project headers fill the full width; date
// headers and rows leave out the gap above and at both sides, so a row with top 72 in a 300 px
// window gives x 6, y 78, 288 by 66.
wxRect SidebarListCanvas::RowRect(const Placed& p) const {
    const int width = GetClientSize().GetWidth();
    if (p.item->kind == SidebarItem::Kind::ProjectHeader)
        return wxRect(0, p.top, width, p.height);
    return wxRect(kItemGap, p.top + kItemGap, std::max(0, width - 2 * kItemGap), p.height - kItemGap);
}

// wxRect::GetRight is the last pixel inside, hence the + 1 to get the edge. For a row at x 6 and
// 288 wide the edge is 294, so the button starts at 254 and leaves 8 px free at its right.
wxRect SidebarListCanvas::ActionsRect(const wxRect& row) const {
    return wxRect(row.GetRight() + 1 - 8 - 32, row.y + (row.height - 28) / 2, 32, 28);
}

// An empty rectangle means the row has no tag, and callers test for that. The text is measured
// with dc when painting, or with a temporary client DC when dc is null, as for the tooltip. The
// font is passed to the measuring call, so the DC's current font does not matter.
wxRect SidebarListCanvas::TagRect(const wxRect& row, const SidebarRow& data, wxDC* dc) const {
    const std::string text = ProjectTagDisplayText(ProjectTagText(data.projectId, data.projectName));
    if (text.empty())
        return wxRect();
    wxCoord w = 0, h = 0;
    if (dc) {
        dc->GetTextExtent(Wx(text), &w, &h, nullptr, nullptr, &m_tagFont);
    } else {
        wxClientDC cdc(const_cast<SidebarListCanvas*>(this));
        cdc.GetTextExtent(Wx(text), &w, &h, nullptr, nullptr, &m_tagFont);
    }
    // 8 px of padding on each side, within limits: a 50 px text gives 66, a 20 px one is raised to
    // 42 and a 200 px one is cut to 104.
    const int width = std::clamp(static_cast<int>(w) + 16, 42, 104);
    const wxRect actions = ActionsRect(row);
    const int right = actions.x - 6;
    // On the time line, below the title.
    const int lineTop = row.y + 9 + 20 + 3;
    return wxRect(right - width, lineTop, width, 20);
}

// Gives the whole entry including the gap above the row, in list coordinates. The kind is checked
// as well, so a header whose key equals path is not taken for a row. When nothing matches, top and
// height are left untouched.
bool SidebarListCanvas::RowBounds(const std::string& path, int& top, int& height) const {
    for (const Placed& p : m_placed) {
        if (p.item->kind == SidebarItem::Kind::Row && p.item->key == path) {
            top = p.top;
            height = p.height;
            return true;
        }
    }
    return false;
}

// pt must already be in list coordinates. A point in the gap around a row finds an entry but lies
// outside its RowRect, so it counts as no hit.
SidebarListCanvas::Hit SidebarListCanvas::HitTest(const wxPoint& pt) const {
    Hit hit;
    const Placed* p = PlacedAt(pt.y);
    if (!p)
        return hit;
    const wxRect r = RowRect(*p);
    if (!r.Contains(pt))
        return hit;
    // Set before the part is decided: on the accent bar the item is filled in while the part
    // becomes None. Callers therefore have to go by part, not by item.
    hit.item = p->item;
    switch (p->item->kind) {
    case SidebarItem::Kind::ProjectHeader:
        hit.part = Part::ProjectHeader;
        break;
    case SidebarItem::Kind::BucketHeader:
        hit.part = Part::BucketHeader;
        break;
    case SidebarItem::Kind::Row:
        hit.part = ActionsRect(r).Contains(pt) ? Part::RowActions : Part::Row;
        // The accent bar at the left edge is not a click target.
        if (hit.part == Part::Row && pt.x < r.x + 4)
            hit.part = Part::None;
        break;
    }
    return hit;
}

// A point to aim a click at, in list coordinates: halfway down but only a third across, which
// keeps it left of the action button at usual widths. Works for headers as well as rows; (-1, -1)
// means the key is not in the layout.
wxPoint SidebarListCanvas::CentreOf(const std::string& key) const {
    for (const Placed& p : m_placed)
        if (p.item->key == key) {
            const wxRect r = RowRect(p);
            return wxPoint(r.x + r.width / 3, r.y + r.height / 2);
        }
    return wxPoint(-1, -1);
}

// The box is the room between the chevron and the action button over the full row height, and
// DrawRow uses it as the clip. For a row at x 6 and 288 wide it runs from 64 to 248. The width is
// that of the whole title and can exceed the box; x is chosen from the title's reading direction.
SidebarListCanvas::TitlePlacement SidebarListCanvas::PlaceTitle(wxDC& dc, const SidebarRow& row,
                                                                const wxRect& r) const {
    // The chevron box ends 4 + 10 + 34 px in; the title starts 10 px after it.
    TitlePlacement out;
    const int left = r.x + 4 + 10 + 34 + 10;
    const int right = ActionsRect(r).x - 6;
    out.box = wxRect(left, r.y, std::max(0, right - left), r.height);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(Wx(row.title), &w, &h, nullptr, nullptr, &m_titleFont);
    out.width = w;
    out.x = SidebarTitleLeft(left, right, w, TitleRunsRightToLeft(row.title));
    return out;
}

SidebarListCanvas::TitlePlacement SidebarListCanvas::TitlePlacementOf(const std::string& path) const {
    for (const Placed& p : m_placed)
        if (p.item->key == path && p.item->row) {
            wxClientDC dc(const_cast<SidebarListCanvas*>(this));
            return PlaceTitle(dc, *p.item->row, RowRect(p));
        }
    return {};
}

wxPoint SidebarListCanvas::ActionsCentreOf(const std::string& path) const {
    for (const Placed& p : m_placed)
        if (p.item->key == path) {
            const wxRect a = ActionsRect(RowRect(p));
            return wxPoint(a.x + a.width / 2, a.y + a.height / 2);
        }
    return wxPoint(-1, -1);
}

// The open chat's colour wins over the selection colour when a row is both. Hover is left to
// DrawRow, which applies it only to rows that are neither.
wxColour SidebarListCanvas::RowBackground(const std::string& path) const {
    const ThemeData& t = *m_sidebar->m_theme;
    const wxColour base = RowBaseColour(t);
    const SidebarListModel& model = m_sidebar->m_model;
    if (!path.empty() && path == model.CurrentPath())
        return MixColours(base, AccentButtonColour(t), 38);
    if (model.IsSelected(path))
        return MixColours(base, t.accent, 30);
    return base;
}

// An empty path means no row is hovered. The early return keeps plain mouse movement within a row
// from repainting anything.
void SidebarListCanvas::SetHover(const std::string& path, bool overActions) {
    const std::string actions = overActions ? path : std::string();
    if (path == m_hoverPath && actions == m_hoverActionsPath)
        return;
    auto refreshRow = [this](const std::string& p) {
        int top = 0, h = 0;
        if (p.empty() || !RowBounds(p, top, h))
            return;
        // The table holds list coordinates but RefreshRect wants window coordinates, so the row's
        // top is converted first.
        const wxPoint at = CalcScrolledPosition(wxPoint(0, top));
        RefreshRect(wxRect(0, at.y, GetClientSize().GetWidth(), h));
    };
    // The old row is invalidated before the members change and the new one after, so the old
    // highlight goes and the new one appears in the same repaint.
    refreshRow(m_hoverPath);
    m_hoverPath = path;
    m_hoverActionsPath = actions;
    refreshRow(m_hoverPath);
}

// Shows the full tag text over the tag and the full title elsewhere on the row, since both may be
// shortened or clipped when drawn. pt is in list coordinates, like the hit.
void SidebarListCanvas::UpdateTooltip(const Hit& hit, const wxPoint& pt) {
    wxString tip;
    if (hit.part == Part::RowActions) {
        tip = "Conversation actions";
    } else if (hit.part == Part::Row && hit.item && hit.item->row) {
        const SidebarRow& row = *hit.item->row;
        const std::string tag = ProjectTagText(row.projectId, row.projectName);
        const Placed* p = PlacedAt(pt.y);
        if (!tag.empty() && p && TagRect(RowRect(*p), row, nullptr).Contains(pt))
            tip = Wx(tag);
        else
            tip = Wx(row.title);
    }
    // Runs on each mouse move, so the tooltip is set again only when its text differs.
    if (tip == m_tooltip)
        return;
    m_tooltip = tip;
    if (tip.empty())
        UnsetToolTip();
    else
        SetToolTip(tip);
}

void SidebarListCanvas::OnMouse(wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    // Leaving is handled before the hit test, as the pointer is no longer over the list and its
    // position must not light up a row.
    if (type == wxEVT_LEAVE_WINDOW) {
        SetHover("", false);
        event.Skip();
        return;
    }
    const wxPoint pt = CalcUnscrolledPosition(event.GetPosition());
    const Hit hit = HitTest(pt);
    const bool onRow = hit.part == Part::Row || hit.part == Part::RowActions;
    const std::string path = onRow ? hit.item->key : std::string();
    // A press on a row only arms the drag. If motion arrives with the button up, the release
    // happened elsewhere, and the drag is disarmed rather than started.
    if (type == wxEVT_MOTION && m_dragArmed) {
        if (!event.LeftIsDown()) {
            m_dragArmed = false;
        } else {
            const wxPoint d = event.GetPosition() - m_dragPressPoint;
            // Squared distance, so the drag starts at about 5 px: a move of (3, 4) gives 25 and
            // starts it, (4, 2) gives 20 and does not. Window coordinates are used on both sides.
            if (d.x * d.x + d.y * d.y > 24) {
                // Disarmed before the call, so that motion handled while the drag runs cannot
                // start a second one.
                m_dragArmed = false;
                m_sidebar->StartChatDrag(m_dragPath, this);
                return;
            }
        }
    }
    if (type == wxEVT_MOTION) {
        SetHover(path, hit.part == Part::RowActions);
        UpdateTooltip(hit, pt);
        event.Skip();
        return;
    }
    if (type == wxEVT_LEFT_DOWN) {
        // Only the row body arms a drag; presses on the action button, the accent bar or a header
        // do not.
        m_dragArmed = hit.part == Part::Row;
        m_dragPath = path;
        m_dragPressPoint = event.GetPosition();
        // Keyboard input should go to the list after a click in it.
        SetFocus();
        event.Skip();
        return;
    }
    if (type == wxEVT_LEFT_UP) {
        m_dragArmed = false;
        // Clicks act on release and by what is under the pointer then. The action button opens the
        // same menu as a right click on the row. On macOS ControlDown means Cmd and RawControlDown
        // the Ctrl key; on other platforms they are the same.
        if (hit.part == Part::ProjectHeader)
            m_sidebar->OnHeaderClick(hit.item->key);
        else if (hit.part == Part::Row)
            m_sidebar->OnRowClick(path, event.ControlDown() || event.RawControlDown(), event.ShiftDown());
        else if (hit.part == Part::RowActions)
            m_sidebar->OnRowRightClick(path);
        return;
    }
    if (type == wxEVT_RIGHT_UP) {
        if (hit.part == Part::ProjectHeader)
            m_sidebar->OnHeaderRightClick(hit.item->key, this);
        else if (onRow)
            m_sidebar->OnRowRightClick(path);
        return;
    }
    event.Skip();
}

// Paints only the entries that cross the visible area.
void SidebarListCanvas::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // Shifts the DC's origin by the scroll position, so everything below draws in list
    // coordinates; that is why the fill starts at viewTop and not at 0.
    DoPrepareDC(dc);
    const ThemeData& t = *m_sidebar->m_theme;
    const wxSize client = GetClientSize();
    const wxPoint viewTop = CalcUnscrolledPosition(wxPoint(0, 0));
    dc.SetBackground(wxBrush(t.sidebar_bg));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(t.sidebar_bg));
    dc.DrawRectangle(viewTop.x, viewTop.y, client.GetWidth() + 1, client.GetHeight() + 1);
    // Starts at the entry that contains the top edge, even when it is partly scrolled out. With
    // tops 0, 42, 72, 144 and 216, a view from 80 that is 100 px high paints 72 and 144 and stops
    // at 216.
    auto it = std::upper_bound(m_placed.begin(), m_placed.end(), viewTop.y,
                               [](int v, const Placed& p) { return v < p.top; });
    if (it != m_placed.begin())
        --it;
    for (; it != m_placed.end() && it->top < viewTop.y + client.GetHeight(); ++it) {
        const wxRect r = RowRect(*it);
        switch (it->item->kind) {
        case SidebarItem::Kind::ProjectHeader:
            DrawProjectHeader(dc, *it->item, r);
            break;
        case SidebarItem::Kind::BucketHeader:
            DrawBucketHeader(dc, *it->item, r);
            break;
        case SidebarItem::Kind::Row:
            DrawRow(dc, *it->item->row, r);
            break;
        }
    }
    const std::string empty = m_sidebar->m_model.EmptyText();
    if (!empty.empty()) {
        dc.SetFont(m_titleFont);
        dc.SetTextForeground(t.text_muted);
        const wxString text = wxString::FromUTF8(empty);
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(text, &w, &h);
        // Placed from viewTop, so the message keeps its place in the window at any scroll
        // position. A text wider than the window starts at the left edge instead of a negative
        // offset.
        dc.DrawText(text, viewTop.x + std::max(0, (client.GetWidth() - w) / 2), viewTop.y + FromDIP(16));
    }
}

// Draws from both ends inwards: the arrow fixes where the name starts, the badge where it must
// stop.
void SidebarListCanvas::DrawProjectHeader(wxDC& dc, const SidebarItem& item, const wxRect& r) {
    const ThemeData& t = *m_sidebar->m_theme;
    dc.SetPen(*wxTRANSPARENT_PEN);
    // The header under a dragged chat gets the highlight colour; the sidebar holds its key in
    // m_dropHighlight.
    dc.SetBrush(wxBrush(item.key == m_sidebar->m_dropHighlight ? t.surface_alt : t.sidebar_bg));
    dc.DrawRectangle(r);
    dc.SetFont(m_headerFont);
    const wxString arrow = Glyph(item.collapsed ? kCollapsed : kExpanded);
    wxCoord aw = 0, ah = 0;
    dc.GetTextExtent(arrow, &aw, &ah);
    dc.SetTextForeground(t.text_muted);
    dc.DrawText(arrow, r.x + 14, r.y + (r.height - ah) / 2);

    int right = r.GetRight() + 1;
    // Without a badge the name may run to the right edge. In a 300 px header a 30 px badge starts
    // at 260, and the name is then clipped at 250.
    if (item.count > 0) {
        const int bw = CountBadgeWidth(item.count);
        const wxRect badge(right - 10 - bw, r.y + (r.height - 22) / 2, bw, 22);
        dc.SetBrush(wxBrush(MixColours(t.badge_bg, t.accent, 14)));
        dc.DrawRoundedRectangle(badge, 4);
        dc.SetFont(m_badgeFont);
        const wxString count = wxString::Format("%d", item.count);
        wxCoord cw = 0, ch = 0;
        dc.GetTextExtent(count, &cw, &ch);
        dc.SetTextForeground(t.text);
        dc.DrawText(count, badge.x + (badge.width - cw) / 2, badge.y + (badge.height - ch) / 2);
        right = badge.x - 10;
    }
    // The badge may have switched the font, so it is set again before the name is measured.
    dc.SetFont(m_headerFont);
    const wxString name = Wx(item.label);
    wxCoord nw = 0, nh = 0;
    dc.GetTextExtent(name, &nw, &nh);
    const int nx = r.x + 14 + aw + 7;
    dc.SetClippingRegion(nx, r.y, std::max(0, right - nx), r.height);
    dc.SetTextForeground(t.text);
    dc.DrawText(name, nx, r.y + (r.height - nh) / 2);
    dc.DestroyClippingRegion();
}

void SidebarListCanvas::DrawBucketHeader(wxDC& dc, const SidebarItem& item, const wxRect& r) {
    const ThemeData& t = *m_sidebar->m_theme;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(t.sidebar_bg));
    dc.DrawRectangle(r);
    dc.SetFont(m_bucketFont);
    const wxString label = Wx(item.label);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(label, &w, &h);
    dc.SetTextForeground(t.text_muted);
    // r already leaves out the gap. The label starts just right of the rows' chevron box, which
    // ends 48 px in.
    dc.DrawText(label, r.x + 54, r.y + (r.height - h) / 2);
}

// C marks the open chat, S a selected row, H the hovered one and P a row that belongs to a
// project. C and S look alike except for the background from RowBackground.
void SidebarListCanvas::DrawRow(wxDC& dc, const SidebarRow& row, const wxRect& r) {
    const ThemeData& t = *m_sidebar->m_theme;
    const SidebarListModel& model = m_sidebar->m_model;
    const bool C = !row.path.empty() && row.path == model.CurrentPath();
    const bool S = model.IsSelected(row.path);
    const bool H = row.path == m_hoverPath;
    const bool P = !row.projectId.empty();
    const wxColour tint = ProjectTagColour(t, row.projectId);
    wxColour bg = RowBackground(row.path);
    // Hover must not cover the colour of an open or selected row; those show it only through the
    // dots.
    if (H && !C && !S)
        bg = HoverTint(t, t.header_bg);

    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(bg));
    dc.DrawRectangle(r);
    if (C || S) {
        dc.SetBrush(wxBrush(t.accent));
        dc.DrawRectangle(r.x, r.y, 4, r.height);
    }

    // The weight of the tint in the chevron box: strongest for an open or selected row, then
    // hovered, then at rest, and higher in each case for project rows (50, 34, 26 against 34, 22,
    // 15).
    int p = 0;
    if (P)
        p = (C || S) ? 50 : H ? 34 : 26;
    else
        p = (C || S) ? 34 : H ? 22 : 15;
    const wxColour boxColour = MixColours(bg, tint, p);
    const wxRect box(r.x + 4 + 10, r.y + (r.height - 34) / 2, 34, 34);
    dc.SetBrush(wxBrush(boxColour));
    dc.DrawRectangle(box);
    wxColour glyphColour;
    if (C || S)
        glyphColour = wxColour(255, 255, 255);
    else if (P)
        glyphColour = MixColours(tint, t.text, H ? 45 : 16);
    else
        glyphColour = H ? (IsDarkTheme(t) ? t.assistant_accent : t.accent) : t.text_muted;
    dc.SetFont(m_chevronFont);
    const wxString& chevron = Glyph(kChevron);
    wxCoord gw = 0, gh = 0;
    dc.GetTextExtent(chevron, &gw, &gh);
    dc.SetTextForeground(glyphColour);
    dc.DrawText(chevron, box.x + (box.width - gw) / 2, box.y + (box.height - gh) / 2);

    const wxRect actions = ActionsRect(r);
    const TitlePlacement title = PlaceTitle(dc, row, r);
    const int textLeft = title.box.x;
    const int textRight = title.box.GetRight() + 1;

    dc.SetFont(m_titleFont);
    dc.SetTextForeground(t.text);
    // Clipping regions intersect in wxWidgets, so this one has to be destroyed before the time
    // line sets its own.
    dc.SetClippingRegion(title.box);
    dc.DrawText(Wx(row.title), title.x, title.box.y + 9);
    dc.DestroyClippingRegion();

    // The same offset as in TagRect, so time and tag share one 20 px band; change both together.
    const int lineTop = r.y + 9 + 20 + 3;
    const wxRect tag = TagRect(r, row, &dc);
    dc.SetFont(m_timeFont);
    wxCoord tw = 0, th = 0;
    const wxString time = Wx(row.relativeTime);
    dc.GetTextExtent(time, &tw, &th);
    dc.SetTextForeground((C || S) ? MixColours(t.text_muted, t.text, 34) : t.text_muted);
    // The time gives way to the tag: with the tag at 182 and the text starting at 64, it is
    // clipped at 176.
    const int timeRight = tag.IsEmpty() ? textRight : tag.x - 6;
    dc.SetClippingRegion(textLeft, r.y, std::max(0, timeRight - textLeft), r.height);
    dc.DrawText(time, textLeft, lineTop + (20 - th) / 2);
    dc.DestroyClippingRegion();

    if (!tag.IsEmpty()) {
        dc.SetBrush(wxBrush(MixColours(bg, tint, (C || S) ? 38 : 29)));
        // Drawn 1 px inside the rectangle that the tooltip test uses, so the tag appears 18 px
        // high.
        dc.DrawRoundedRectangle(wxRect(tag).Deflate(1), 3);
        dc.SetFont(m_tagFont);
        const wxString text = Wx(ProjectTagDisplayText(ProjectTagText(row.projectId, row.projectName)));
        wxCoord xw = 0, xh = 0;
        dc.GetTextExtent(text, &xw, &xh);
        dc.SetTextForeground(P ? MixColours(tint, t.text, 28) : t.text_muted);
        dc.DrawText(text, tag.x + (tag.width - xw) / 2, tag.y + (tag.height - xh) / 2);
    }

    // The dots are drawn in the background colour, not skipped; HitTest accepts the action button
    // whether they can be seen or not. They take the accent only while the pointer is on the
    // button itself.
    wxColour dots = bg; // invisible at rest
    if ((C || H || S) && m_hoverActionsPath == row.path)
        dots = IsDarkTheme(t) ? t.assistant_accent : t.accent;
    else if (C || H || S)
        dots = t.text;
    dc.SetFont(m_chevronFont);
    wxCoord dw = 0, dh = 0;
    dc.GetTextExtent("...", &dw, &dh);
    dc.SetTextForeground(dots);
    dc.DrawText("...", actions.x + (actions.width - dw) / 2, actions.y + (actions.height - dh) / 2);
}
