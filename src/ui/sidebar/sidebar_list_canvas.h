// The sidebar's owner-drawn list: one window paints every header and row of the
// SidebarListModel that is in view, so thousands of conversations cost one paint. Clicks,
// drags and keys go back to the ConversationSidebar that owns it. GUI thread only.
#pragma once

#include "sidebar/sidebar_list.h"

#include <wx/font.h>
#include <wx/scrolwin.h>

#include <string>
#include <vector>

class ConversationSidebar;

// The owner-drawn list: every header and row of the model at computed heights, painted
// only where in view. Hover, clicks and tooltips are found by hit-testing.
class SidebarListCanvas : public wxScrolledWindow {
public:
    SidebarListCanvas(wxWindow* parent, ConversationSidebar* sidebar);

    enum class Part { None, ProjectHeader, BucketHeader, Row, RowActions };
    struct Hit {
        Part part = Part::None;
        const SidebarItem* item = nullptr;
    };

    // Lays the model's shown items out again (after a rebuild or a filter pass).
    void Relayout();
    void ApplyTheme();
    // Unscrolled top and height of a row; false when it is not shown.
    bool RowBounds(const std::string& path, int& top, int& height) const;
    Hit HitTest(const wxPoint& unscrolled) const;
    // The unscrolled centre of a shown row or header (tests click there).
    wxPoint CentreOf(const std::string& key) const;
    wxPoint ActionsCentreOf(const std::string& path) const;
    const std::string& HoveredPath() const { return m_hoverPath; }
    const std::string& HoveredActionsPath() const { return m_hoverActionsPath; }
    // Where a row's title is drawn: the box it is cut to and the text's own left and width.
    struct TitlePlacement {
        wxRect box;
        int x = 0;
        int width = 0;
    };
    TitlePlacement TitlePlacementOf(const std::string& path) const;
    // Background the row is drawn with at rest (current, selected or plain).
    wxColour RowBackground(const std::string& path) const;
    int ContentHeight() const { return m_contentHeight; }
    void SetHover(const std::string& path, bool overActions);

private:
    struct Placed {
        const SidebarItem* item;
        int top;
        int height;
    };
    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnSize(wxSizeEvent& event);
    void DrawProjectHeader(wxDC& dc, const SidebarItem& item, const wxRect& r);
    void DrawBucketHeader(wxDC& dc, const SidebarItem& item, const wxRect& r);
    void DrawRow(wxDC& dc, const SidebarRow& row, const wxRect& r);
    wxRect RowRect(const Placed& p) const;
    wxRect ActionsRect(const wxRect& row) const;
    wxRect TagRect(const wxRect& row, const SidebarRow& data, wxDC* dc) const;
    TitlePlacement PlaceTitle(wxDC& dc, const SidebarRow& row, const wxRect& r) const;
    const Placed* PlacedAt(int y) const;
    void UpdateTooltip(const Hit& hit, const wxPoint& unscrolled);

    ConversationSidebar* m_sidebar;
    std::vector<Placed> m_placed;
    bool m_dragArmed = false;
    wxPoint m_dragPressPoint;
    std::string m_dragPath;
    int m_contentHeight = 0;
    int m_headerHeight = 44;
    std::string m_hoverPath;
    std::string m_hoverActionsPath;
    wxString m_tooltip;
    wxFont m_headerFont, m_bucketFont, m_chevronFont, m_titleFont, m_timeFont, m_tagFont, m_badgeFont;
};
