// CwScrollRail: a thin themed rail beside a scrolled window, in place of its native scrollbar.
// The target sits in a host panel and is made wider than it by the scrollbar's width, so the
// native bar is clipped away. The rail shows a thumb while the content scrolls, while the
// pointer is over the host or the rail, and while dragging. GUI thread only.
#pragma once

#include "app/scroll_rail_geometry.h"
#include "app/themes.h"

#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>

class wxScrollHelper;
class wxScrolledWindow;

class CwScrollRail : public wxPanel {
public:
    using Metrics = cw_rail::Metrics;
    using ThemeGetter = std::function<const ThemeData&()>;

    CwScrollRail(wxWindow* parent, wxWindow* host, wxWindow* target, wxScrollHelper* helper,
                 ThemeGetter theme);
    CwScrollRail(wxWindow* parent, wxWindow* host, wxScrolledWindow* target, ThemeGetter theme);
    ~CwScrollRail() override;

    // A native control that scrolls itself in lines (a multi-line text control); takes
    // precedence over the scroll helper.
    void SetNativeScrollTarget(wxWindow* target);
    // Which theme colour paints the track and the host (default sidebar_bg).
    void SetTrackColour(ThemeColourMember colour);
    // Wheel events over the rail are handed to this window instead of scrolling directly.
    void SetWheelTarget(wxWindow* target);
    void SetOnScrolled(std::function<void()> onScrolled);

    void ApplyTheme();

    // Re-reads the target's scroll state; repaints only when what is shown changes.
    void Sync();
    // Keeps the target wider than the host by the native scrollbar's width.
    void SyncLayout();
    Metrics GetMetrics() const;
    void ScrollTo(int pixels);

    bool IsThumbShown() const { return m_thumbShown; }
    bool IsDragging() const { return m_dragging; }
    bool IsHovered() const { return m_hovered; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void EndDrag();
    cw_rail::Lengths Lengths() const;
    const wxColour& TrackColour(const ThemeData& theme) const;
    void NativeLineScroll(int lines);

    void OnHostSize(wxSizeEvent& event);

    // Weak: the rail may outlive the windows it watches while its parent is torn down.
    wxWeakRef<wxWindow> m_host;
    wxWeakRef<wxWindow> m_target;
    wxScrollHelper* m_helper = nullptr; // the target's; used only while the target lives
    wxWeakRef<wxWindow> m_nativeTarget;
    bool m_nativeBarHidden = false;
    ThemeColourMember m_trackColour = &ThemeData::sidebar_bg;
    wxWeakRef<wxWindow> m_wheelTarget;
    std::function<void()> m_onScrolled;
    ThemeGetter m_theme;
    wxTimer m_timer;
    Metrics m_published;
    bool m_thumbShown = false;
    bool m_hovered = false;
    bool m_dragging = false;
    int m_dragOffset = 0;
    cw_rail::WheelAccumulator m_wheel;
    std::int64_t m_lastChangeMs = 0;
};
