/*
 * Paints one attachment chip and turns mouse events into hover states and deferred remove or open
 * calls. The constructor fixes the size, builds the rounded thumbnail and binds the handlers;
 * after that the mouse handlers only change two hover flags and ask for a repaint. PaintTo reads
 * those flags and the theme colours and picks the image or the file layout. Text is shortened by
 * measuring on the wxDC but drawn through the wxGraphicsContext, so the painting code sets its
 * fonts on both.
 */
#include "ui/transcript/attachment_chip.h"

#include "app/themes.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

wxColour WithAlpha(const wxColour& c, int alpha) {
    return wxColour(c.Red(), c.Green(), c.Blue(), static_cast<unsigned char>(alpha));
}

// The minimum wins over the reduction: with a minimum of 7 and a delta of -2, a 10 point base
// gives 8 and an 8 point base gives 7.
wxFont SizedFont(const wxFont& base, int minPoints, int delta) {
    wxFont f = base;
    f.SetPointSize(std::max(minPoints, base.GetPointSize() + delta));
    return f;
}

} // namespace

wxBitmap MakeRoundedCoverBitmap(const wxImage& image, int w, int h, int radius) {
    const wxImage rounded = MakeRoundedCoverImage(image, w, h, radius);
    // An invalid image is turned into an invalid bitmap here, which callers detect with IsOk,
    // instead of being handed to the converting constructor.
    return rounded.IsOk() ? wxBitmap(rounded) : wxBitmap();
}

// Widths are measured in the font dc holds at the time, so the caller must select the detail font
// first.
wxString FitChipDetailLine(wxDC& dc, const std::string& detail, const std::string& size, int width) {
    const wxString sep = wxString::FromUTF8("  \xC2\xB7  ");
    const wxString d = wxString::FromUTF8(detail), s = wxString::FromUTF8(size);
    const wxString line = d.empty() ? s : s.empty() ? d : d + sep + s;
    if (line.empty() || dc.GetTextExtent(line).GetWidth() <= width)
        return line;
    if (!d.empty() && !s.empty()) {
        // The size is what the line is for: the detail gives way first.
        const wxString tail = sep + s;
        const int room = width - dc.GetTextExtent(tail).GetWidth();
        // The detail is shortened on its own only if at least two ellipsis widths remain for it.
        // With a tail of 50 and an ellipsis of 10, a width of 120 leaves 70 and the size stays
        // whole; a width of 65 leaves 15, and the joined line is cut at its end instead.
        if (room >= 2 * dc.GetTextExtent(wxString::FromUTF8("\xE2\x80\xA6")).GetWidth())
            return wxControl::Ellipsize(d, dc, wxELLIPSIZE_END, room) + tail;
    }
    return wxControl::Ellipsize(line, dc, wxELLIPSIZE_END, width);
}

AttachmentChip::AttachmentChip(wxWindow* parent, size_t index, AttachmentChipInfo info,
                               const ThemeData& theme, std::function<void(size_t)> onRemove,
                               std::function<void(size_t)> onOpen)
    : m_index(index), m_info(std::move(info)), m_onRemove(std::move(onRemove)), m_onOpen(std::move(onOpen)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT); // before Create: the chip paints every pixel itself
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    SetCursor(wxCursor(wxCURSOR_ARROW));
    ApplyTheme(theme);

    // FromDIP scales for this window's display, so these are worked out once the window has been
    // created.
    m_chipHeight = FromDIP(72);
    m_cornerRadius = FromDIP(10);
    m_removeRadius = FromDIP(9);
    const int width = m_info.isImage ? m_chipHeight : FromDIP(208);
    const wxSize size(width, m_chipHeight);
    SetInitialSize(size);
    // The minimum size is also the drawn size: painting and hit-testing cap the client area with
    // it, so a chip stretched by its layout keeps its shape.
    SetMinSize(size);
    SetMaxSize(size);

    if (m_info.isImage && m_info.thumbnail.IsOk())
        m_bitmap = MakeRoundedCoverBitmap(m_info.thumbnail, width, m_chipHeight, m_cornerRadius);

    // IsOpenable looks at m_bitmap, so the tooltip has to be built after the thumbnail.
    SetToolTip(wxString::FromUTF8(BuildChipTooltip(m_info, IsOpenable())));

    Bind(wxEVT_PAINT, &AttachmentChip::OnPaint, this);
    Bind(wxEVT_MOTION, &AttachmentChip::OnMotion, this);
    Bind(wxEVT_ENTER_WINDOW, &AttachmentChip::OnEnterWindow, this);
    Bind(wxEVT_LEAVE_WINDOW, &AttachmentChip::OnLeaveWindow, this);
    Bind(wxEVT_LEFT_UP, &AttachmentChip::OnLeftUp, this);
}

AttachmentChip::~AttachmentChip() = default;

void AttachmentChip::ApplyTheme(const ThemeData& theme) {
    const ChipColours c = ComputeChipColours(theme);
    m_fillColour = c.fill;
    m_hoverFillColour = c.hoverFill;
    m_borderColour = c.border;
    m_hoverBorderColour = c.hoverBorder;
    m_nameColour = c.name;
    m_detailColour = c.detail;
    m_badgeColour = c.badge;
    m_badgeTextColour = c.badgeText;
    m_removeFillColour = c.removeFill;
    m_removeHoverFillColour = c.removeHoverFill;
    m_removeGlyphColour = c.removeGlyph;
    Refresh();
}

bool AttachmentChip::IsOpenable() const {
    // An image whose thumbnail could not be made has no valid bitmap; it cannot be opened, and
    // PaintTo gives it the file layout.
    return m_info.isImage && m_bitmap.IsOk() && bool(m_onOpen);
}

wxRect AttachmentChip::RemoveButtonRect() const {
    const int w = std::min(GetClientSize().GetWidth(), GetMinSize().GetWidth());
    const int r = m_removeRadius;
    const int p = FromDIP(2);
    // The circle of PaintRemoveButton widened by p on every side. Unscaled, with w 72 and radius
    // 9, the circle spans x 50 to 68 and y 4 to 22, and this box starts at (48, 2) and is 22
    // square. The margins here must change together with those in the painting.
    return wxRect(w - 2 * r - FromDIP(6), FromDIP(4) - p, 2 * r + 2 * p, 2 * r + 2 * p);
}

void AttachmentChip::UpdateCursor() {
    // The remove button shows the hand even on a chip that cannot be opened.
    const bool hand = m_removeHovered || (m_hovered && IsOpenable());
    SetCursor(wxCursor(hand ? wxCURSOR_HAND : wxCURSOR_ARROW));
}

void AttachmentChip::OnEnterWindow(wxMouseEvent& event) {
    m_hovered = true;
    UpdateCursor();
    Refresh();
    event.Skip();
}

void AttachmentChip::OnLeaveWindow(wxMouseEvent& event) {
    m_hovered = false;
    // Leaving straight from the button (it sits in the corner) must not keep its hover fill.
    m_removeHovered = false;
    SetCursor(wxCursor(wxCURSOR_ARROW));
    Refresh();
    event.Skip();
}

void AttachmentChip::OnMotion(wxMouseEvent& event) {
    const bool inside = RemoveButtonRect().Contains(event.GetPosition());
    bool changed = false;
    if (inside != m_removeHovered) {
        m_removeHovered = inside;
        changed = true;
    }
    // Motion also restores the hover state, because OnLeftUp clears it while the pointer may still
    // be over the chip.
    if (!m_hovered) {
        m_hovered = true;
        changed = true;
    }
    // Motion events come in quick succession, so the chip repaints only when a flag has changed.
    if (changed) {
        UpdateCursor();
        Refresh();
    }
    event.Skip();
}

void AttachmentChip::OnLeftUp(wxMouseEvent& event) {
    const wxPoint pos = event.GetPosition();
    wxWindow* parent = GetParent();
    const size_t index = m_index;
    // Tested before the open case, since the button lies inside the client area and a click on it
    // would otherwise open the image too.
    if (RemoveButtonRect().Contains(pos)) {
        // The callback rebuilds the chip row, destroying this chip: run it after this handler.
        if (parent) {
            auto cb = m_onRemove;
            // The lambda holds copies of the callback and the index and does not capture this, so
            // it can run after the chip is gone.
            parent->CallAfter([cb, index] {
                if (cb)
                    cb(index);
            });
        }
        return;
    }
    if (IsOpenable() && GetClientRect().Contains(pos)) {
        auto cb = m_onOpen;
        // The chip goes back to its resting look before the callback runs; the next motion over it
        // sets the hover again.
        m_hovered = false;
        m_removeHovered = false;
        SetCursor(wxCursor(wxCURSOR_ARROW));
        Refresh();
        if (parent)
            parent->CallAfter([cb, index] {
                if (cb)
                    cb(index);
            });
        return;
    }
    event.Skip();
}

void AttachmentChip::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    PaintTo(dc);
}

void AttachmentChip::PaintTo(wxDC& dc) {
    const wxWindow* parent = GetParent();
    // The parent's colour fills the corners that the rounded rectangle leaves uncovered.
    dc.SetBackground(wxBrush(parent ? parent->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    // Without a graphics context only the background is painted.
    if (!gc)
        return;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);

    const int w = std::min(GetClientSize().GetWidth(), GetMinSize().GetWidth());
    const int h = std::min(GetClientSize().GetHeight(), GetMinSize().GetHeight());

    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(m_hovered ? m_hoverFillColour : m_fillColour));
    gc->DrawRoundedRectangle(0, 0, w, h, m_cornerRadius);

    if (m_info.isImage && m_bitmap.IsOk())
        PaintImageChip(*gc, dc, w, h);
    else
        PaintFileChip(*gc, dc, w, h);

    // The outline comes after the content so that the thumbnail does not cover it, and the remove
    // button goes on top of both.
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->SetPen(wxPen(m_hovered ? m_hoverBorderColour : m_borderColour, 1));
    // A one pixel pen is centred on its path, so the half pixel inset makes the straight edges
    // fill whole pixels instead of blurring across two.
    gc->DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, m_cornerRadius);

    PaintRemoveButton(*gc, w);
}

void AttachmentChip::PaintImageChip(wxGraphicsContext& gc, wxDC& dc, int w, int h) {
    gc.DrawBitmap(m_bitmap, 0, 0, w, h);
    if (IsOpenable() && m_hovered && !m_removeHovered) {
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(wxColour(255, 255, 255, 28)));
        gc.DrawRoundedRectangle(0, 0, w, h, m_cornerRadius);
    }

    // Name band: darkening towards the bottom.
    const int band = FromDIP(19);
    static const int kBandAlpha[] = {70, 110, 150, 190};
    gc.SetPen(*wxTRANSPARENT_PEN);
    // Each strip is one pixel taller than its step, so no gap shows between them. With h 72 and a
    // band of 19 the step is 4, and the strips start at 53, 57, 61 and 65, each 5 tall.
    for (int i = 0; i < 4; ++i) {
        gc.SetBrush(wxBrush(wxColour(0, 0, 0, static_cast<unsigned char>(kBandAlpha[i]))));
        gc.DrawRectangle(1, h - band + (band / 4) * i, w - 2, band / 4 + 1);
    }

    const wxFont font = SizedFont(GetFont(), 7, -2);
    dc.SetFont(font);
    const wxString name =
        wxControl::Ellipsize(wxString::FromUTF8(m_info.name), dc, wxELLIPSIZE_MIDDLE, w - FromDIP(10));
    gc.SetFont(font, wxColour(240, 240, 244));
    double tw = 0, th = 0;
    gc.GetTextExtent(name, &tw, &th);
    // Centred in the band unless that brings the text too near the bottom edge. With h 72, a band
    // of 19 and a margin of 2, text 13 high sits at 56, but text 17 high is raised from 54 to 53.
    const double y = std::min(h - th - FromDIP(2), (h - band) + (band - th) / 2);
    gc.DrawText(name, (w - tw) / 2, y);
}

void AttachmentChip::PaintFileChip(wxGraphicsContext& gc, wxDC& dc, int w, int h) {
    const int side = FromDIP(34);
    const int badgeX = FromDIP(10);
    const int badgeY = (h - side) / 2;
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(m_badgeColour));
    gc.DrawRoundedRectangle(badgeX, badgeY, side, side, FromDIP(7));

    wxFont badgeFont = SizedFont(GetFont(), 6, -2);
    badgeFont.SetNumericWeight(700);
    const wxString badge = wxString::FromUTF8(ChipBadgeText(m_info.name));
    gc.SetFont(badgeFont, m_badgeTextColour);
    double bw = 0, bh = 0;
    gc.GetTextExtent(badge, &bw, &bh);
    gc.DrawText(badge, badgeX + (side - bw) / 2, badgeY + (side - bh) / 2);

    const int textX = FromDIP(10 + 34 + 9);
    // Both lines stop short of the remove button's column. Unscaled, a 208 wide chip leaves 208 -
    // 53 - 18 - 6 = 131; the floor of 20 keeps the width positive.
    const int avail = std::max(20, w - textX - 2 * m_removeRadius - FromDIP(6));

    wxFont nameFont = SizedFont(GetFont(), 8, -1);
    nameFont.SetNumericWeight(500);
    dc.SetFont(nameFont);
    // Cutting in the middle keeps the end of the name, where the extension is.
    const wxString name =
        wxControl::Ellipsize(wxString::FromUTF8(m_info.name), dc, wxELLIPSIZE_MIDDLE, avail);

    const wxFont detailFont = SizedFont(GetFont(), 7, -2);
    dc.SetFont(detailFont);
    const wxString detail = FitChipDetailLine(dc, m_info.detail, FormatChipSize(m_info.sizeBytes), avail);

    double nw = 0, nh = 0, dw = 0, dh = 0;
    gc.SetFont(nameFont, m_nameColour);
    gc.GetTextExtent(name, &nw, &nh);
    // Name and detail are centred as one block: heights of 15 and 13 with a gap of 3 make 31, so
    // in a 72 high chip the name starts at 20.5. Without a detail the name is centred alone.
    double total = nh;
    if (!detail.empty()) {
        gc.SetFont(detailFont, m_detailColour);
        gc.GetTextExtent(detail, &dw, &dh);
        total += FromDIP(3) + dh;
    }
    const double top = (h - total) / 2;
    // Measuring the detail left its font selected in gc, so the name's font is set again.
    gc.SetFont(nameFont, m_nameColour);
    gc.DrawText(name, textX, top);
    if (!detail.empty()) {
        gc.SetFont(detailFont, m_detailColour);
        gc.DrawText(detail, textX, top + nh + FromDIP(3));
    }
}

void AttachmentChip::PaintRemoveButton(wxGraphicsContext& gc, int w) {
    const double r = m_removeRadius;
    const double cx = w - r - FromDIP(4);
    const double cy = r + FromDIP(4);
    const wxColour fill = m_removeHovered ? m_removeHoverFillColour : m_removeFillColour;
    // The button stays visible but translucent at rest and turns opaque while the pointer is
    // anywhere on the chip; only the fill colour depends on the button itself being hovered.
    gc.SetBrush(wxBrush(WithAlpha(fill, m_hovered ? 255 : 140)));
    gc.SetPen(wxPen(wxColour(255, 255, 255, static_cast<unsigned char>(m_hovered ? 60 : 30)), 1));
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);

    gc.SetPen(wxPen(WithAlpha(m_removeGlyphColour, m_hovered ? 255 : 191), FromDIP(2)));
    // The arms reach 0.42 r along each axis, about 0.59 r from the centre, which keeps the cross
    // inside the circle.
    const double k = 0.42 * r;
    gc.StrokeLine(cx - k, cy - k, cx + k, cy + k);
    gc.StrokeLine(cx + k, cy - k, cx - k, cy + k);
}
