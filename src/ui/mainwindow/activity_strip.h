// The thin strip under the transcript that shows a running tool or a wait: a gauge and one
// ellipsized line. A thin shell over ActivityTracker, which decides when it shows and what
// it says.
#pragma once

#include "mainwindow/activity_tracker.h"

#include <wx/timer.h>

#include <string>

class wxFrame;
class wxGauge;
class wxPanel;
class wxStaticText;
class wxWindow;
struct ThemeData;

class ActivityStrip {
public:
    ActivityStrip(wxFrame* owner, wxWindow* parent, const ThemeData& theme,
                  ActivityTracker::Clock clock = {});
    ActivityStrip(const ActivityStrip&) = delete;
    ActivityStrip& operator=(const ActivityStrip&) = delete;

    wxPanel* m_panel = nullptr; // first member: the root panel

    void Start(const std::string& text, int limitSeconds, bool timeBased);
    void SetDetail(const std::string& line);
    // Hides the strip; when the owner is in the background and the activity lasted 20 s or
    // more, the owner asks for the user's attention.
    void Stop();
    double ElapsedSeconds() const { return m_tracker.ElapsedSeconds(); }
    bool IsActive() const { return m_tracker.IsRunning(); }
    void Refresh();
    void ApplyTheme(const ThemeData& theme);

    // The ticker's notification; public so that tests drive it without waiting.
    void OnTick();
    bool IsTicking() const { return m_ticker.IsRunning(); }
    wxStaticText* Label() const { return m_label; }
    wxGauge* Gauge() const { return m_gauge; }

private:
    class Ticker : public wxTimer {
    public:
        explicit Ticker(ActivityStrip* strip) : m_strip(strip) {}
        void Notify() override { m_strip->OnTick(); }

    private:
        ActivityStrip* m_strip;
    };

    wxFrame* m_owner;
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_label = nullptr;
    int m_basePointSize = 9;
    Ticker m_ticker;
    ActivityTracker m_tracker;
};
