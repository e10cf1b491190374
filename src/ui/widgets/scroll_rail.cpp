/*
 * Stands in for a window's vertical scroll bar: the target is laid out wider than its host, so
 * that its own bar falls outside, and a thin thumb is painted on this panel instead. Positions
 * come from a native text control when one is set, else from the scroll helper. Sync, run on idle,
 * by the timer and after input, compares them with the metrics last published and repaints on a
 * change. Presses and drags become pixel positions for ScrollTo, which moves the target and then
 * calls Sync.
 */
#include "ui/widgets/scroll_rail.h"

#include "platform/gtk_windows.h"

#include <wx/dcbuffer.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>

#include <algorithm>
#include <chrono>

namespace {

// A steady clock, since the values serve only to measure time passed: setting the system time must
// not show or hide the thumb.
std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Works in screen coordinates, so it suits a window at any depth. A null or hidden window answers
// false before the pointer is asked for.
bool PointerIn(const wxWindow* w) {
    return w && w->IsShownOnScreen() && w->GetScreenRect().Contains(wxGetMousePosition());
}

} // namespace

CwScrollRail::CwScrollRail(wxWindow* parent, wxWindow* host, wxWindow* target, wxScrollHelper* helper,
                           ThemeGetter theme)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      m_host(host), m_target(target), m_helper(helper), m_theme(std::move(theme)), m_timer(this) {
    SetMinSize(wxSize(FromDIP(8), -1));
    // wxAutoBufferedPaintDC needs this style; OnPaint then has to fill the whole panel itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Without this, GTK's overlay scrollbars would draw over the content inside the host.
    if (m_target) cw_platform::UseClassicScrollbars(m_target->GetHandle());

    Bind(wxEVT_PAINT, &CwScrollRail::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CwScrollRail::OnLeftDown, this);
    // The second press of a quick pair arrives as a double click, not as another press; without
    // this line fast paging would lose it.
    Bind(wxEVT_LEFT_DCLICK, &CwScrollRail::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { EndDrag(); });
    Bind(wxEVT_MOTION, &CwScrollRail::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { EndDrag(); });
    Bind(wxEVT_MOUSEWHEEL, &CwScrollRail::OnMouseWheel, this);
    Bind(wxEVT_LEAVE_WINDOW, &CwScrollRail::OnLeave, this);
    // Polling on idle also catches scrolling by keys, by code or through growing text, none of
    // which tells the rail.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        Sync();
        e.Skip();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Sync(); }, m_timer.GetId());
    // A method rather than a lambda, so that the destructor can name the same handler to Unbind
    // it; the host would otherwise go on calling a destroyed rail.
    if (m_host) m_host->Bind(wxEVT_SIZE, &CwScrollRail::OnHostSize, this);
}

CwScrollRail::CwScrollRail(wxWindow* parent, wxWindow* host, wxScrolledWindow* target, ThemeGetter theme)
    : CwScrollRail(parent, host, target, target ? static_cast<wxScrollHelper*>(target) : nullptr,
                   std::move(theme)) {}

CwScrollRail::~CwScrollRail() {
    m_timer.Stop();
    if (m_host) m_host->Unbind(wxEVT_SIZE, &CwScrollRail::OnHostSize, this);
}

void CwScrollRail::OnHostSize(wxSizeEvent& event) {
    SyncLayout();
    event.Skip();
}

void CwScrollRail::SetNativeScrollTarget(wxWindow* target) {
    m_nativeTarget = target;
    // GTK can keep the text control scrollable without drawing its bar at all.
    m_nativeBarHidden = target && cw_platform::HideVerticalScrollbar(target->GetHandle());
    if (target && !m_nativeBarHidden) cw_platform::UseClassicScrollbars(target->GetHandle());
}

void CwScrollRail::SetTrackColour(ThemeColourMember colour) {
    if (colour) m_trackColour = colour;
}

void CwScrollRail::SetWheelTarget(wxWindow* target) { m_wheelTarget = target; }

void CwScrollRail::SetOnScrolled(std::function<void()> onScrolled) { m_onScrolled = std::move(onScrolled); }

// The colour is kept as a pointer to a member, not as a value, so the same choice holds in
// whichever theme is passed.
const wxColour& CwScrollRail::TrackColour(const ThemeData& theme) const { return theme.*m_trackColour; }

void CwScrollRail::ApplyTheme() {
    if (m_host) {
        m_host->SetBackgroundColour(TrackColour(m_theme()));
        m_host->Refresh();
    }
    Refresh();
}

// Converted anew on each call, so the lengths follow the window's current display scale.
cw_rail::Lengths CwScrollRail::Lengths() const {
    cw_rail::Lengths len;
    len.pad = FromDIP(4);
    len.minThumb = FromDIP(28);
    len.narrow = FromDIP(4);
    len.wide = FromDIP(6);
    len.pageMargin = FromDIP(24);
    return len;
}

// All values but the unit's use as a step are plain pixels. A native control without room to
// scroll leaves the defaults, which the callers test with Scrollable.
CwScrollRail::Metrics CwScrollRail::GetMetrics() const {
    Metrics m;
    if (m_nativeTarget) {
        const int range = m_nativeTarget->GetScrollRange(wxVERTICAL);
        const int page = m_nativeTarget->GetScrollThumb(wxVERTICAL);
        if (page > 0 && page < range) {
            // GTK reports the native adjustment in pixels; a line is one character height.
            // Measured only here: a character height costs a text layout, and an idle rail
            // that cannot scroll has no use for it.
            m.unit = std::max(m_nativeTarget->GetCharHeight(), 1);
            m.total = range;
            m.visible = page;
            m.position = m_nativeTarget->GetScrollPos(wxVERTICAL);
        }
        return m;
    }
    if (m_target && m_helper) {
        int ux = 0, uy = 0;
        m_helper->GetScrollPixelsPerUnit(&ux, &uy);
        m.unit = std::max(uy, 1);
        int vx = 0, vy = 0;
        m_helper->GetViewStart(&vx, &vy);
        // GetViewStart counts in scroll units: a unit of 10 and a start of 12 give position 120.
        m.position = m.unit * vy;
        m.total = m_target->GetVirtualSize().GetHeight();
        m.visible = m_target->GetClientSize().GetHeight();
    }
    return m;
}

// Makes the target wider than the host by the width of its bar. With a host 400 wide and a bar of
// 15, the target becomes 415 wide and the host's edge cuts the bar off.
void CwScrollRail::SyncLayout() {
    if (!m_host || !m_target) return;
    const wxSize hs = m_host->GetClientSize();
    int extra = 0;
    if (m_nativeTarget) {
        extra = std::max(m_target->GetSize().GetWidth() - m_target->GetClientSize().GetWidth(), 0);
        // A GTK text control reports its client area including the bar; push the bar out
        // whenever it can show.
        const int range = m_nativeTarget->GetScrollRange(wxVERTICAL);
        const int page = m_nativeTarget->GetScrollThumb(wxVERTICAL);
        if (extra == 0 && !m_nativeBarHidden && page > 0 && page < range)
            extra = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_target);
    } else if (m_target->GetVirtualSize().GetHeight() > hs.GetHeight()) {
        extra = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_target);
    }
    const wxRect wanted(0, 0, hs.GetWidth() + std::max(extra, 0), hs.GetHeight());
    // Idle time comes through here again and again; setting an unchanged size would cause needless
    // layout work.
    if (m_target->GetRect() != wanted) m_target->SetSize(wanted);
}

void CwScrollRail::Sync() {
    if (!m_target || !IsShownOnScreen()) return;
    SyncLayout();
    const Metrics m = GetMetrics();
    const bool moved = m.position != m_published.position;
    // Stamped before the presence is worked out, so a move seen in this very call already counts
    // as recent.
    if (moved) m_lastChangeMs = NowMs();

    cw_rail::Presence p;
    p.dragging = m_dragging;
    // A stamp of 0 means no scroll seen yet, and is read as one many days ago.
    p.msSinceScroll = m_lastChangeMs == 0 ? (1 << 30) : NowMs() - m_lastChangeMs;
    // Where the pointer is takes round trips to the display server, and idle time runs this
    // after every event (each streamed token): ask only when nothing else decides.
    const bool decided = !cw_rail::Scrollable(m) || p.dragging || p.msSinceScroll < cw_rail::kShowAfterScrollMs;
    if (!decided) {
        p.pointerInHost = PointerIn(m_host);
        p.pointerInRail = !p.pointerInHost && PointerIn(this);
    }
    const bool shown = cw_rail::ThumbShown(m, p);

    // The published metrics are what OnPaint draws from, so they change together with a repaint.
    if (moved || shown != m_thumbShown || m.total != m_published.total || m.visible != m_published.visible) {
        m_published = m;
        m_thumbShown = shown;
        Refresh();
    }
    // The timer runs only while the thumb shows: it must notice, with no event coming in, that the
    // time to hide has come.
    if (shown && !m_timer.IsRunning())
        m_timer.Start(cw_rail::kTimerMs);
    else if (!shown && m_timer.IsRunning())
        m_timer.Stop();
}

void CwScrollRail::NativeLineScroll(int lines) {
    if (!m_nativeTarget || lines == 0) return;
    const Metrics m = GetMetrics();
    if (!cw_rail::Scrollable(m)) return;
    // Positive lines go down. At position 690 of 1000 with 300 visible, one line of 20 would reach
    // 710 and is held at 700.
    const int pos = std::clamp(m.position + lines * m.unit, 0, m.total - m.visible);
    m_nativeTarget->SetScrollPos(wxVERTICAL, pos);
}

void CwScrollRail::ScrollTo(int pixels) {
    const Metrics m = GetMetrics();
    const int units = cw_rail::UnitsForPixels(m, pixels);
    if (m_nativeTarget) {
        const int current = m.position / std::max(m.unit, 1);
        if (units != current) {
            // Whole lines, except that the last line lands exactly on the end.
            const int pos = std::clamp(units * m.unit, 0, std::max(m.total - m.visible, 0));
            m_nativeTarget->SetScrollPos(wxVERTICAL, pos);
        }
    } else if (m_target && m_helper) {
        // The -1 leaves the horizontal position as it is.
        m_helper->Scroll(-1, units);
    }
    // Called after each request, even one that left the position unchanged.
    if (m_onScrolled) m_onScrolled();
    Sync();
}

void CwScrollRail::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const ThemeData& theme = m_theme();
    const wxColour& track = TrackColour(theme);
    const wxSize size = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(track));
    dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    if (!m_thumbShown || !cw_rail::Scrollable(m_published)) return;
    const cw_rail::Thumb t =
        cw_rail::ThumbRect(m_published, size.GetWidth(), size.GetHeight(), m_hovered || m_dragging, Lengths());
    dc.SetBrush(wxBrush(cw_rail::ThumbColour(theme, track, m_dragging, m_hovered)));
    dc.DrawRoundedRectangle(t.x, t.y, t.width, t.length, t.width / 2.0);
}

void CwScrollRail::OnLeftDown(wxMouseEvent& event) {
    // Read afresh, as the published metrics may be older than the latest scroll.
    const Metrics m = GetMetrics();
    if (!cw_rail::Scrollable(m)) return;
    const wxSize size = GetClientSize();
    const cw_rail::Thumb t =
        cw_rail::ThumbRect(m, size.GetWidth(), size.GetHeight(), m_hovered || m_dragging, Lengths());
    const int y = event.GetY();
    if (cw_rail::HitsThumb(t, y)) {
        m_dragging = true;
        // Where in the thumb it was gripped: a press at 50 on a thumb starting at 42 keeps 8, so
        // the thumb does not jump to the pointer.
        m_dragOffset = y - t.y;
        // With the mouse captured, motion and release still arrive here when the pointer strays
        // off the narrow rail.
        if (!HasCapture()) CaptureMouse();
        Refresh();
        return;
    }
    ScrollTo(cw_rail::PagePosition(m, y, t, Lengths()));
}

void CwScrollRail::EndDrag() {
    // Both the button's release and a lost capture lead here; the flag lets just the first one
    // act.
    if (!m_dragging) return;
    m_dragging = false;
    if (HasCapture()) ReleaseMouse();
    // OnLeave ignores a pointer leaving during a drag, so whether it is still over the rail is
    // looked up now.
    m_hovered = GetClientRect().Contains(ScreenToClient(wxGetMousePosition()));
    Refresh();
}

void CwScrollRail::OnMotion(wxMouseEvent& event) {
    if (m_dragging) {
        // Measured at each motion, since the content may grow while the thumb is held.
        const Metrics m = GetMetrics();
        ScrollTo(cw_rail::DragPosition(m, event.GetY(), m_dragOffset, GetClientSize().GetHeight(), Lengths()));
        return;
    }
    if (!m_hovered) {
        m_hovered = true;
        Refresh();
    }
    event.Skip();
}

void CwScrollRail::OnLeave(wxMouseEvent& event) {
    if (!m_dragging) {
        m_hovered = false;
        Sync();
    }
    event.Skip();
}

void CwScrollRail::OnMouseWheel(wxMouseEvent& event) {
    if (!m_target || event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL) {
        event.Skip();
        return;
    }
    if (m_wheelTarget) {
        wxMouseEvent copy(event);
        // The copy names the wheel target as its source, so handlers there that check the object
        // or id take it as their own.
        copy.SetEventObject(m_wheelTarget);
        copy.SetId(m_wheelTarget->GetId());
        m_wheelTarget->GetEventHandler()->ProcessEvent(copy);
        Sync();
        return;
    }
    const int notches = m_wheel.Add(event.GetWheelRotation(), event.GetWheelDelta());
    if (notches == 0) return;
    const int lines = notches * event.GetLinesPerAction();
    if (m_nativeTarget) {
        // wx counts a turn away from the user as positive, which means up, while NativeLineScroll
        // counts down as positive.
        if (lines != 0) NativeLineScroll(-lines);
        Sync();
        return;
    }
    const Metrics m = GetMetrics();
    // Three lines up from position 200 with a unit of 10 ask for 170.
    ScrollTo(m.position - lines * m.unit);
}
