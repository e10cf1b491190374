#include "ui/mainwindow/reply_stream_controller.h"

#include "agent/agent_loop.h"
#include "conversation/chat_history.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "ui/transcript/chat_display.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
// How long one tick may show a backlog before the window's own events and a paint.
constexpr int kTickBudgetMs = 150;
} // namespace

ReplyStreamController::ReplyStreamController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)), m_timer(this) {
    Bind(wxEVT_TIMER, &ReplyStreamController::OnTimer, this);
    m_detector.Reset();
}

ReplyStreamController::~ReplyStreamController() {
    m_timer.Stop();
}

void ReplyStreamController::OnStreamDelta(wxCommandEvent& event) {
    const int id = static_cast<int>(event.GetExtraLong());
    if (m_cb.isClosing() || id != m_cb.currentRequestId()) return;
    // The wake-up brings no text: the tick takes what the launcher gathered by then, and
    // until that take further text wakes nobody.
    if (m_s.launcher->ScheduleFlush(id) == 0) return;
    if (!m_timer.IsRunning()) m_timer.StartOnce(kFlushIntervalMs);
}

void ReplyStreamController::OnTimer(wxTimerEvent&) {
    FlushSteps(false);
    if (!m_heldEnd.event || PendingBytes() > 0) return;
    // Everything streamed is on screen: the held end of the reply runs now.
    HeldEnd held = std::move(m_heldEnd);
    if (m_timer.IsRunning()) m_timer.Stop();
    if (held.payload) held.event->SetClientObject(held.payload.release());
    m_cb.runHeldEnd(*held.event);
    delete TakeAssistantCompletePayload(*held.event); // when no handler took it
}

void ReplyStreamController::Flush() {
    FlushSteps(false);
}

void ReplyStreamController::Drain(bool dropHeldEnd) {
    FlushSteps(true);
    if (dropHeldEnd) m_heldEnd = HeldEnd();
}

bool ReplyStreamController::HoldUntilShown(wxCommandEvent& event) {
    if (m_cb.isClosing() || static_cast<int>(event.GetExtraLong()) != m_cb.currentRequestId()) return false;
    FlushSteps(false);
    if (PendingBytes() == 0) return false;
    // A backlog larger than a tick is still being shown: the reply's end waits for its last
    // step, so no single call lays all of it out.
    m_heldEnd.event = std::make_unique<wxCommandEvent>(event.GetEventType(), event.GetId());
    m_heldEnd.event->SetExtraLong(event.GetExtraLong());
    m_heldEnd.event->SetInt(event.GetInt());
    m_heldEnd.event->SetString(event.GetString());
    m_heldEnd.payload.reset(TakeAssistantCompletePayload(event));
    return true;
}

void ReplyStreamController::Reset() {
    StopTimer();
    m_s.launcher->TakeStreamText(m_cb.currentRequestId()); // dropped; the next text wakes the window
    m_heldEnd = HeldEnd();
}

void ReplyStreamController::StopTimer() {
    if (m_timer.IsRunning()) m_timer.Stop();
}

void ReplyStreamController::ResetDetector() {
    m_detector.Reset();
    m_shownVisibleLength = 0;
}

size_t ReplyStreamController::PendingBytes() const {
    return m_s.launcher->PendingStreamBytes(m_cb.currentRequestId());
}

void ReplyStreamController::FlushSteps(bool all) {
    StopTimer();
    const int requestId = m_cb.currentRequestId();
    size_t left = m_s.launcher->PendingStreamBytes(requestId);
    if (left == 0) {
        if (m_heldEnd.event) m_timer.StartOnce(1);
        return;
    }
    if (m_cb.isClosing() || (m_cb.dropsStreamedText && m_cb.dropsStreamedText())) {
        m_s.launcher->TakeStreamText(requestId);
        return;
    }
    // A tick shows what it can within its budget; the rest waits for the next tick, with the
    // window's events and a paint in between. A step that would end past the budget, judged
    // by the one before, waits too. Draining takes what was gathered when it began: a worker
    // still streaming cannot keep it going.
    const auto start = std::chrono::steady_clock::now();
    auto stepStart = start;
    bool shown = false;
    bool stoppedEarly = false;
    while (left > 0) {
        const std::string step = m_s.launcher->TakeStreamText(requestId, std::min(left, kFlushStepBytes));
        if (step.empty()) break;
        left -= std::min(left, step.size());
        shown |= Show(step);
        const auto now = std::chrono::steady_clock::now();
        if (!all && (now - start) + (now - stepStart) > std::chrono::milliseconds(kTickBudgetMs)) {
            stoppedEarly = left > 0;
            break;
        }
        stepStart = now;
    }
    // The rail follows the grown transcript in the frame that paints it. Left to the idle
    // pass, which runs after the paint, each flush cost a second frame (the rail and every
    // window behind it).
    if (shown && m_cb.shown) m_cb.shown();
    // A backlog goes on after the window's own events and a paint. Text left in the launcher
    // wakes nobody (or its wake is on the way), so the window comes back for it.
    if (m_s.launcher->PendingStreamBytes(requestId) > 0)
        m_timer.StartOnce(stoppedEarly ? 1 : kFlushIntervalMs);
    else if (m_heldEnd.event)
        m_timer.StartOnce(1);
}

bool ReplyStreamController::Show(const std::string& text) {
    if (text.empty()) return false;
    (*m_s.history)->AppendAssistantDelta(text);
    const std::string* shown = &text;
    std::string visibleTail;
    if (m_s.agentLoop->IsTurnInProgress()) {
        m_detector.Feed(text);
        const std::string& visible = m_detector.visible;
        if (visible.size() <= m_shownVisibleLength) return false;
        visibleTail = visible.substr(m_shownVisibleLength);
        m_shownVisibleLength = visible.size();
        shown = &visibleTail;
    }
    m_s.display->AppendAssistantDelta(*shown);
    ++m_flushes;
    m_largestFlush = std::max(m_largestFlush, shown->size());
    return true;
}
