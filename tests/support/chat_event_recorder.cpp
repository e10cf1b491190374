/*
 * Turns each posted event into a plain record and wakes the tests waiting for it. QueueEvent runs
 * on the posting thread and fills the record before taking the mutex; the readers take the same
 * mutex and return copies, so their results stay valid while more events arrive.
 */
#include "support/chat_event_recorder.h"

namespace cw_test {

void ChatEventRecorder::QueueEvent(wxEvent* event) {
    RecordedChatEvent record;
    record.postedAt = std::chrono::steady_clock::now();
    record.type = event->GetEventType();
    if (auto* command = dynamic_cast<wxCommandEvent*>(event)) {
        record.text = ChatEventText(*command);
        record.requestId = command->GetExtraLong();
        record.number = command->GetInt();
        record.payload.reset(TakeAssistantCompletePayload(*command));
        // The payload's text replaces the event's own.
        if (record.payload) record.text = record.payload->TakeText();
        if (record.type == EVT_STREAM_DELTA && m_launcher)
            record.text = m_launcher->TakeStreamText(int(record.requestId));
    }
    // QueueEvent owns the event it is given, so it must free it, and only after the last read
    // through command.
    delete event;
    // Notified under the lock: a test that saw the event may destroy the recorder at once.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(record));
    m_cv.notify_all();
}

std::vector<RecordedChatEvent> ChatEventRecorder::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool ChatEventRecorder::WaitForFinal(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so a final event recorded earlier returns at once,
    // and a wake-up for another event just waits on.
    return m_cv.wait_for(lock, timeout, [&] {
        for (const auto& e : m_events) {
            if (e.type == EVT_ASSISTANT_COMPLETE || e.type == EVT_REQUEST_FAILED) return true;
        }
        return false;
    });
}

bool ChatEventRecorder::WaitForCount(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

std::string ChatEventRecorder::DeltaText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const auto& e : m_events) {
        if (e.type == EVT_STREAM_DELTA) text += e.text;
    }
    return text;
}

std::vector<RecordedChatEvent> ChatEventRecorder::Finals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedChatEvent> out;
    for (const auto& e : m_events) {
        if (e.type == EVT_ASSISTANT_COMPLETE || e.type == EVT_REQUEST_FAILED) out.push_back(e);
    }
    return out;
}

} // namespace cw_test
