#include "ui/mainwindow/reply_stream_controller.h"

#include "agent/agent_loop.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/stream_step.h"
#include "transport/chat_events.h"
#include "transport/chat_request.h"
#include "ui/transcript/chat_display.h"

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace {
// How long one tick may show a backlog before the window's own events and a paint.
constexpr int kTickBudgetMs = 150;
// The most work a step shows: what a take of prose is worth, so that one step shows it.
constexpr size_t kMaxStepWork = 2 * ReplyStreamController::kFlushStepBytes;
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
    if (StateOf(m_cb.window).Closing() || id != m_cb.currentRequestId()) return;
    // The wake-up brings no text: the tick takes what the launcher gathered by then, and
    // until that take further text wakes nobody.
    if (m_s.launcher->ScheduleFlush(id) == 0) return;
    if (!m_timer.IsRunning()) m_timer.StartOnce(kFlushIntervalMs);
}

void ReplyStreamController::OnTimer(wxTimerEvent&) {
    FlushSteps();
    if (m_timer.IsRunning())
        RunQueuedCalls();
    if (!m_heldEnd.event || PendingBytes() > 0) return;
    // Everything streamed is on screen: the held end of the reply runs now.
    HeldEnd held = std::move(m_heldEnd);
    if (m_timer.IsRunning()) m_timer.Stop();
    if (held.payload) held.event->SetClientObject(held.payload.release());
    m_cb.runHeldEnd(*held.event);
    delete TakeAssistantCompletePayload(*held.event); // when no handler took it
}

bool ReplyStreamController::EndHeldReplyNow() {
    if (!m_heldEnd.event || StateOf(m_cb.window).Closing())
        return false;
    StopTimer();
    std::string gathered = TakeText();
    if (!(m_cb.dropsStreamedText && m_cb.dropsStreamedText()))
        Absorb(std::move(gathered));
    DropUnshownText();
    RunWhenShown();
    HeldEnd held = std::move(m_heldEnd);
    if (held.payload) held.event->SetClientObject(held.payload.release());
    m_cb.runHeldEnd(*held.event);
    delete TakeAssistantCompletePayload(*held.event); // when no handler took it
    return true;
}

void ReplyStreamController::RunQueuedCalls() {
    // A backlog's ticks follow one another with no idle time between them, and the calls
    // queued meanwhile (a click in the sidebar is one) would wait for the whole backlog: they
    // run between two ticks instead. A tick they ask for waits for the timer.
    if (m_runningQueuedCalls || !wxTheApp)
        return;
    m_runningQueuedCalls = true;
    wxTheApp->ProcessPendingEvents();
    m_runningQueuedCalls = false;
}

void ReplyStreamController::Flush() {
    FlushSteps();
}

void ReplyStreamController::Drain(bool dropHeldEnd) {
    StopTimer();
    std::string gathered = TakeText();
    if (dropHeldEnd) m_heldEnd = HeldEnd();
    if (StateOf(m_cb.window).Closing()) {
        ForgetUnshown(); // nothing is shown any more
        return;
    }
    // The conversation takes all of it now (a save writes it); laying it out is the ticks'.
    if (!(m_cb.dropsStreamedText && m_cb.dropsStreamedText()))
        Absorb(std::move(gathered));
    if (UnshownBytes() > 0 || m_heldEnd.event)
        m_timer.StartOnce(1);
    else
        RunWhenShown();
}

void ReplyStreamController::WhenShown(std::function<void()> action) {
    if (!action)
        return;
    m_whenShown.push_back(std::move(action));
    if (UnshownBytes() == 0)
        RunWhenShown();
}

void ReplyStreamController::FinishShowing() {
    DropStaleUnshown();
    if (UnshownBytes() == 0 && m_whenShown.empty())
        return;
    const bool timerWasRunning = m_timer.IsRunning();
    bool shown = false;
    while (UnshownBytes() > 0)
        shown |= ShowUnshown(kFlushStepBytes);
    if (shown && m_cb.shown)
        m_cb.shown();
    RunWhenShown();
    if (timerWasRunning && !m_timer.IsRunning() && (PendingBytes() > 0 || m_heldEnd.event))
        m_timer.StartOnce(1);
}

bool ReplyStreamController::HoldUntilShown(wxCommandEvent& event) {
    if (StateOf(m_cb.window).Closing() || static_cast<int>(event.GetExtraLong()) != m_cb.currentRequestId()) return false;
    FlushSteps();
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
    FinishShowing(); // a stopped reply's tail belongs to it, not to what comes next
    StopTimer();
    m_s.launcher->TakeStreamText(m_cb.currentRequestId()); // dropped; the next text wakes the window
    m_heldEnd = HeldEnd();
    m_lastSave = std::chrono::steady_clock::now();
}

void ReplyStreamController::ForgetUnshown() {
    DropUnshownText();
    m_whenShown.clear();
}

void ReplyStreamController::DropUnshownText() {
    std::string().swap(m_unshown);
    m_unshownAt = 0;
    m_unshownHistory = nullptr;
}

size_t ReplyStreamController::UnshownBytes() const {
    return m_unshown.size() - m_unshownAt + UnshownInHistory().size();
}

bool ReplyStreamController::ShowsFrom(const ChatHistory* history) const {
    // Another conversation, or another message of it, holds none of it.
    return m_unshownHistory && history == m_unshownHistory && history->m_messages.size() == m_unshownMessages;
}

std::string_view ReplyStreamController::UnshownInHistory() const {
    if (!m_s.history || !ShowsFrom(*m_s.history))
        return {};
    const std::string* content = m_unshownHistory->LastAssistantContent();
    if (!content || content->size() <= m_historyShownAt)
        return {};
    return std::string_view(*content).substr(m_historyShownAt);
}

bool ReplyStreamController::HandsOver() const {
    // A plain turn's reply goes to the conversation as it is, and only there: an agent turn's
    // is read again at its end, and a dropped one is the request's alone.
    const ChatHistory* history = m_s.history ? *m_s.history : nullptr;
    return history && !StateOf(m_cb.window).Closing() && !m_s.agentLoop->IsTurnInProgress() &&
           !(m_cb.dropsStreamedText && m_cb.dropsStreamedText()) && history->LastMessageHasRole("assistant");
}

std::string ReplyStreamController::TakeText(size_t maxBytes) {
    return m_s.launcher->TakeStreamText(m_cb.currentRequestId(), maxBytes,
                                        HandsOver() ? ChatRequestControl::Take::HandOver
                                                    : ChatRequestControl::Take::Copy);
}

void ReplyStreamController::StopTimer() {
    if (m_timer.IsRunning()) m_timer.Stop();
}

void ReplyStreamController::ResetDetector() {
    m_detector.Reset();
    m_shownVisibleLength = 0;
}

size_t ReplyStreamController::PendingBytes() const {
    return m_s.launcher->PendingStreamBytes(m_cb.currentRequestId()) + UnshownBytes();
}

void ReplyStreamController::FlushSteps() {
    if (m_runningQueuedCalls) {
        // Not now (a queued call may even run a dialog's loop): the timer comes back.
        if (!m_timer.IsRunning())
            m_timer.StartOnce(kFlushIntervalMs);
        return;
    }
    StopTimer();
    const int requestId = m_cb.currentRequestId();
    if (StateOf(m_cb.window).Closing()) {
        m_s.launcher->TakeStreamText(requestId);
        ForgetUnshown();
        return;
    }
    DropStaleUnshown();
    if (UnshownBytes() == 0 && m_s.launcher->PendingStreamBytes(requestId) == 0) {
        RunWhenShown();
        if (m_heldEnd.event) m_timer.StartOnce(1);
        return;
    }
    if (m_cb.dropsStreamedText && m_cb.dropsStreamedText()) {
        m_s.launcher->TakeStreamText(requestId);
        return;
    }
    // A tick shows what it can within its budget; the rest waits for the next tick, with the
    // window's events and a paint in between. A step that would end past the budget, judged
    // by the one before, waits too. What a drain handed to the conversation is shown first.
    const auto start = std::chrono::steady_clock::now();
    auto stepStart = start;
    bool shown = false;
    bool absorbed = false;
    bool stoppedEarly = false;
    for (;;) {
        if (UnshownBytes() == 0) {
            std::string step = TakeText(kFlushStepBytes);
            if (step.empty())
                break;
            absorbed = true;
            Absorb(std::move(step));
        }
        // A step is as much work as the transcript shows in what is left of the budget, at the
        // pace of the steps before; its work, not its bytes: a code block or a line costs many
        // times what a byte of prose does (cw_stream::WorkOf).
        const double left = double(kTickBudgetMs) - std::chrono::duration<double, std::milli>(stepStart - start).count();
        const size_t stepWork =
            m_workPerMs <= 0 ? kFlushStepBytes / 4
                             : std::clamp(size_t(m_workPerMs * std::max(left, kTickBudgetMs / 4.0) * 0.8),
                                          kMinFlushStepBytes, kMaxStepWork);
        size_t work = 0;
        shown |= ShowUnshown(stepWork, &work);
        const auto now = std::chrono::steady_clock::now();
        const double tookMs = std::chrono::duration<double, std::milli>(now - stepStart).count();
        if (work >= kMinFlushStepBytes && tookMs > 0)
            m_workPerMs = double(work) / tookMs;
        if ((now - start) + (now - stepStart) > std::chrono::milliseconds(kTickBudgetMs)) {
            stoppedEarly = PendingBytes() > 0;
            break;
        }
        stepStart = now;
    }
    if (shown)
        ++m_ticks;
    if (absorbed)
        MaybeSaveDuringStream();
    // The rail follows the grown transcript in the frame that paints it. Left to the idle
    // pass, which runs after the paint, each flush cost a second frame (the rail and every
    // window behind it).
    if (shown && m_cb.shown) m_cb.shown();
    // A backlog goes on after the window's own events and a paint. Text left in the launcher
    // wakes nobody (or its wake is on the way), so the window comes back for it.
    if (PendingBytes() > 0) {
        m_timer.StartOnce(stoppedEarly ? 1 : kFlushIntervalMs);
        return;
    }
    RunWhenShown();
    if (m_heldEnd.event)
        m_timer.StartOnce(1);
}

void ReplyStreamController::Absorb(std::string text) {
    if (text.empty())
        return;
    DropStaleUnshown();
    ChatHistory& history = **m_s.history;
    const size_t waiting = m_s.launcher->PendingStreamBytes(m_cb.currentRequestId());
    if (HandsOver()) { // as the take was
        // Shown from the conversation's copy, from where this take starts in it.
        if (!ShowsFrom(&history)) {
            const std::string* content = history.LastAssistantContent();
            m_historyShownAt = (content ? content->size() : 0) + history.m_streamBuffer.size();
            m_unshownHistory = &history;
            m_unshownMessages = history.m_messages.size();
        }
        history.TakeAssistantDelta(std::move(text));
        if (waiting > 0)
            history.ReserveAssistantContent(waiting);
        return;
    }
    // The reply's text on its way is taken in steps; the conversation makes room for it once.
    if (waiting > 0)
        history.ReserveAssistantContent(text.size() + waiting);
    history.AppendAssistantDelta(text);
    if (m_s.agentLoop->IsTurnInProgress()) {
        m_detector.Feed(text);
        // What the detector released moves on: the reply is not held a second time there.
        std::string& released = m_detector.visible;
        if (released.empty())
            return;
        m_unshown += released;
        m_shownVisibleLength += released.size();
        released.clear();
    } else if (UnshownBytes() == 0) {
        m_unshown = std::move(text);
        m_unshownAt = 0;
    } else {
        m_unshown += text;
    }
}

void ReplyStreamController::DropStaleUnshown() {
    if (m_s.display->ClearCount() != m_unshownClearCount) {
        if (UnshownBytes() > 0)
            ForgetUnshown();
        m_unshownHistory = nullptr;
    }
    m_unshownClearCount = m_s.display->ClearCount();
}

bool ReplyStreamController::ShowUnshown(size_t maxWork, size_t* work) {
    // A copy's backlog goes first: it came before what the conversation holds.
    const bool fromHistory = m_unshownAt == m_unshown.size();
    std::string_view rest = fromHistory ? UnshownInHistory() : std::string_view(m_unshown).substr(m_unshownAt);
    if (rest.empty())
        return false;
    if (rest.size() > kFlushStepBytes) // and never more bytes than a take holds
        rest = rest.substr(0, std::max<size_t>(1, Utf8CutPoint(rest, kFlushStepBytes)));
    const size_t n = cw_stream::PrefixForWork(rest, maxWork, work);
    const std::string piece(rest.substr(0, n));
    if (fromHistory) {
        m_historyShownAt += n;
    } else if ((m_unshownAt += n) == m_unshown.size()) {
        // A backlog's room goes with it: kept, a reply that came faster than it was shown
        // would be held once more until the next one; a streamed delta's is kept.
        if (m_unshown.capacity() > kMinFlushStepBytes)
            std::string().swap(m_unshown);
        else
            m_unshown.clear();
        m_unshownAt = 0;
    } else if (m_unshownAt >= m_unshown.size() - m_unshownAt) {
        m_unshown.erase(0, m_unshownAt); // the shown front goes once it outweighs the rest
        m_unshownAt = 0;
    }
    m_s.display->AppendAssistantDelta(piece);
    ++m_flushes;
    m_largestFlush = std::max(m_largestFlush, piece.size());
    return true;
}

void ReplyStreamController::RunWhenShown() {
    if (m_whenShown.empty())
        return;
    std::vector<std::function<void()>> actions;
    actions.swap(m_whenShown);
    for (auto& action : actions)
        action();
}

void ReplyStreamController::MaybeSaveDuringStream() {
    if (!m_cb.saveDuringStream)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastSave < std::chrono::milliseconds(m_saveIntervalMs))
        return;
    m_lastSave = now;
    m_cb.saveDuringStream();
}
