// One pending attachment above the composer: a square thumbnail with its name for an
// image, a wider tile with an extension badge, name and detail for any other file, and a
// round remove button. Self-drawn; GUI thread only.
#pragma once

#include "transcript/attachment_chip_logic.h"

#include <wx/bitmap.h>
#include <wx/panel.h>

#include <cstddef>
#include <functional>
#include <string>

class wxDC;
class wxGraphicsContext;
struct ThemeData;

// The bitmap of MakeRoundedCoverImage; invalid for bad input.
wxBitmap MakeRoundedCoverBitmap(const wxImage& image, int w, int h, int radius);

// The chip's second line, detail and size, in dc's font within width: whole when it fits,
// else the detail elided before the size, else the line elided at its end.
wxString FitChipDetailLine(wxDC& dc, const std::string& detail, const std::string& size, int width);

class AttachmentChip : public wxPanel {
public:
    // onRemove and onOpen receive index; they run as deferred calls on the parent, after
    // the chip's own handler has returned (the chip may be gone by then). Either may be empty.
    AttachmentChip(wxWindow* parent, size_t index, AttachmentChipInfo info, const ThemeData& theme,
                   std::function<void(size_t)> onRemove, std::function<void(size_t)> onOpen);
    ~AttachmentChip() override;

    void ApplyTheme(const ThemeData& theme);
    // An image chip with a thumbnail and an open callback.
    bool IsOpenable() const;
    // Hit area of the remove button, in client coordinates.
    wxRect RemoveButtonRect() const;
    bool IsHovered() const { return m_hovered; }
    bool IsRemoveHovered() const { return m_removeHovered; }
    // Draws the chip as it looks now onto any device context (the paint handler uses it).
    void PaintTo(wxDC& dc);

private:
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void UpdateCursor();
    void PaintImageChip(wxGraphicsContext& gc, wxDC& dc, int w, int h);
    void PaintFileChip(wxGraphicsContext& gc, wxDC& dc, int w, int h);
    void PaintRemoveButton(wxGraphicsContext& gc, int w);

    size_t m_index;
    AttachmentChipInfo m_info;
    std::function<void(size_t)> m_onRemove;
    std::function<void(size_t)> m_onOpen;
    wxBitmap m_bitmap;
    int m_chipHeight = 0;
    int m_cornerRadius = 0;
    int m_removeRadius = 0;
    bool m_hovered = false;
    bool m_removeHovered = false;
    wxColour m_fillColour, m_hoverFillColour, m_borderColour, m_hoverBorderColour, m_nameColour,
        m_detailColour, m_badgeColour, m_badgeTextColour, m_removeFillColour, m_removeHoverFillColour,
        m_removeGlyphColour;
};
