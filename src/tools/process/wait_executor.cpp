#include "tools/process/wait_executor.h"

#include <wx/thread.h>

#include <climits>

wxDEFINE_EVENT(EVT_WAIT_RESULT, wxCommandEvent);

WaitExecutor::WaitExecutor(wxEvtHandler* owner, WeakAliveToken alive)
    : m_owner(owner), m_alive(std::move(alive)), m_timer(this, wxID_ANY) {
    Bind(wxEVT_TIMER, &WaitExecutor::OnTimer, this);
}

WaitExecutor::~WaitExecutor() {
    // A wait still running ends without an event.
    if (m_timer.IsRunning())
        m_timer.Stop();
}

bool WaitExecutor::Start(int seconds, const std::string& reason) {
    wxASSERT(wxIsMainThread());
    if (m_running || seconds <= 0)
        return false;
    // A length the timer cannot hold is one it cannot run.
    if (static_cast<long long>(seconds) * m_msPerSecond > INT_MAX)
        return false;
    m_running = true;
    m_seconds = seconds;
    m_reason = reason;
    m_stopWatch.Start(0);
    if (!m_timer.StartOnce(seconds * m_msPerSecond)) {
        m_running = false;
        return false;
    }
    return true;
}

void WaitExecutor::Cancel() {
    wxASSERT(wxIsMainThread());
    if (!m_running)
        return;
    if (m_timer.IsRunning())
        m_timer.Stop();
    Finish(true);
}

void WaitExecutor::OnTimer(wxTimerEvent&) {
    if (m_running)
        Finish(false);
}

void WaitExecutor::Finish(bool cancelled) {
    m_running = false;
    WaitResult result;
    result.seconds = m_seconds;
    result.elapsedSeconds = static_cast<double>(m_stopWatch.Time()) / 1000.0;
    result.reason = m_reason;
    result.cancelled = cancelled;
    auto* event = new wxCommandEvent(EVT_WAIT_RESULT, 0);
    event->SetClientObject(new WaitResultClientData(std::move(result)));
    PostEventIfAlive(m_owner, m_alive, event);
}
