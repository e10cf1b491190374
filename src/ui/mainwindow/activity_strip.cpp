/*
 * Shows one running activity in a panel that stays hidden until the tracker asks for it. Start
 * hands the activity to the tracker and starts a timer; each tick then asks the tracker whether to
 * do nothing, redraw or reveal the panel. Refresh copies the tracker's progress and line into the
 * gauge and label, and Stop ends both timer and tracker. With nothing running, SetDetail, Refresh
 * and Stop do nothing.
 */
#include "ui/mainwindow/activity_strip.h"

#include "app/themes.h"

#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

ActivityStrip::ActivityStrip(wxFrame* owner, wxWindow* parent, const ThemeData& theme,
                             ActivityTracker::Clock clock)
    : m_owner(owner), m_ticker(this), m_tracker(std::move(clock)) {
    m_panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_panel->SetMinSize(wxSize(-1, m_panel->FromDIP(24)));
    m_gauge = new wxGauge(m_panel, wxID_ANY, 100, wxDefaultPosition, m_panel->FromDIP(wxSize(110, 10)),
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_label = new wxStaticText(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    // Read before ApplyTheme changes the label's font, so that later theme changes start from the
    // same size.
    m_basePointSize = m_label->GetFont().GetPointSize();
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(m_gauge, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, m_panel->FromDIP(12));
    sizer->Add(m_label, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, m_panel->FromDIP(10));
    m_panel->SetSizer(sizer);
    ApplyTheme(theme);
    m_panel->Hide();
}

void ActivityStrip::Start(const std::string& text, int limitSeconds, bool timeBased) {
    // The tracker chooses the first timer interval. Refresh needs the tracker to be running
    // already, so it comes after this call.
    const int interval = m_tracker.Start(text, limitSeconds, timeBased);
    Refresh();
    m_ticker.Start(interval, wxTIMER_CONTINUOUS);
}

void ActivityStrip::SetDetail(const std::string& line) {
    if (!m_tracker.IsRunning())
        return;
    m_tracker.SetDetail(line);
    Refresh();
}

void ActivityStrip::OnTick() {
    switch (m_tracker.OnTick()) {
    case ActivityTracker::Tick::Nothing:
        return;
    case ActivityTracker::Tick::Refresh:
        Refresh();
        return;
    case ActivityTracker::Tick::Reveal:
        m_panel->Show();
        // The parent makes room for the strip only when it is laid out again.
        if (m_panel->GetParent())
            m_panel->GetParent()->Layout();
        Refresh();
        // Replaces the interval that Start set with the regular tick.
        m_ticker.Start(ActivityTracker::kTickMs, wxTIMER_CONTINUOUS);
        return;
    }
}

void ActivityStrip::Refresh() {
    if (!m_tracker.IsRunning() || !m_label)
        return;
    const int progress = m_tracker.Progress();
    // A negative progress means that there is no share to show, so the gauge only pulses.
    if (progress < 0)
        m_gauge->Pulse();
    else
        m_gauge->SetValue(progress);
    const wxString line = wxString::FromUTF8(m_tracker.Line());
    if (m_label->GetLabel() != line)
        m_label->SetLabel(line);
    // Taskbar progress: wx 3.2 has it on Windows only, so nothing here.
}

void ActivityStrip::Stop() {
    if (!m_tracker.IsRunning())
        return;
    m_ticker.Stop();
    // The panel and the attention request both depend on what the tracker reports as it stops.
    const ActivityTracker::Stopped stopped = m_tracker.Stop();
    if (stopped.wasShown) {
        m_panel->Hide();
        if (m_panel->GetParent())
            m_panel->GetParent()->Layout();
    }
    if (m_owner && m_owner->IsShown() && !m_owner->IsActive() &&
        stopped.elapsedSeconds >= kActivityAttentionSeconds)
        m_owner->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

void ActivityStrip::ApplyTheme(const ThemeData& theme) {
    m_panel->SetBackgroundColour(theme.window_bg);
    m_label->SetBackgroundColour(theme.window_bg);
    m_label->SetForegroundColour(theme.text_muted);
    // From the label's own size, so that applying a theme again does not shrink it further.
    wxFont font = m_label->GetFont();
    font.SetFamily(wxFONTFAMILY_TELETYPE);
    // One point below the base size but at least 8: a base of 12 gives 11, and a base of 8 stays
    // 8.
    font.SetPointSize(std::max(8, m_basePointSize - 1));
    m_label->SetFont(font);
    m_panel->Refresh();
}
