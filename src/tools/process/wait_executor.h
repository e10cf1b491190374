// WaitExecutor: the timer behind the wait tool. One per main window; the agent loop starts
// and cancels it, and the end of a wait reaches the window as EVT_WAIT_RESULT. No thread:
// the wait is a one-shot wxTimer, so the window stays responsive and Stop can end it.
// GUI thread only.
#pragma once

#include "app/post_event.h"

#include <wx/clntdata.h>
#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <string>
#include <utility>

struct WaitResult {
    int seconds = 0;             // the requested length
    double elapsedSeconds = 0.0; // measured
    std::string reason;
    bool cancelled = false;
};

class WaitResultClientData : public wxClientData {
public:
    explicit WaitResultClientData(WaitResult result) : m_result(std::move(result)) {}
    const WaitResult& Result() const { return m_result; }

private:
    WaitResult m_result;
};

// Posted with id 0; its client object is a WaitResultClientData.
wxDECLARE_EVENT(EVT_WAIT_RESULT, wxCommandEvent);

class WaitExecutor : public wxEvtHandler {
public:
    WaitExecutor(wxEvtHandler* owner, WeakAliveToken alive);
    ~WaitExecutor() override;
    WaitExecutor(const WaitExecutor&) = delete;
    WaitExecutor& operator=(const WaitExecutor&) = delete;

    // False, changing nothing, while a wait runs, for seconds not positive or when the timer
    // does not start.
    bool Start(int seconds, const std::string& reason);
    // Ends a running wait; its result arrives marked cancelled. Nothing when idle.
    void Cancel();
    bool IsRunning() const { return m_running; }

    // Test seam: the timer's milliseconds per requested second (1000 outside tests).
    void SetMillisecondsPerSecond(int ms) { m_msPerSecond = ms > 0 ? ms : 1; }

private:
    void OnTimer(wxTimerEvent& event);
    void Finish(bool cancelled);

    wxEvtHandler* m_owner;
    WeakAliveToken m_alive;
    wxTimer m_timer;
    bool m_running = false;
    int m_seconds = 0;
    std::string m_reason;
    wxStopWatch m_stopWatch;
    int m_msPerSecond = 1000;
};
