// An owner for chat requests in tests and benchmarks: records every event posted to it
// (from any thread) with the time it was posted, without an event loop. A delta's text is
// taken from the launcher as the worker posts the wake-up, so each recorded delta holds the
// batch it woke the owner for.
#pragma once

#include "transport/chat_events.h"
#include "transport/chat_request.h"

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cw_test {

struct RecordedChatEvent {
    wxEventType type = wxEVT_NULL;
    std::string text;
    long requestId = 0;
    int number = 0; // the event's int
    std::shared_ptr<AssistantCompletePayload> payload;
    std::chrono::steady_clock::time_point postedAt;
};

class ChatEventRecorder : public wxEvtHandler {
public:
    ChatEventRecorder() = default;
    explicit ChatEventRecorder(ChatRequestLauncher* launcher) : m_launcher(launcher) {}
    // The launcher whose streamed text the deltas take; set before its first request.
    void TakeStreamTextFrom(ChatRequestLauncher* launcher) { m_launcher = launcher; }
    void QueueEvent(wxEvent* event) override;

    std::vector<RecordedChatEvent> Events() const;
    // Waits for an EVT_ASSISTANT_COMPLETE or EVT_REQUEST_FAILED; false on time-out.
    bool WaitForFinal(std::chrono::milliseconds timeout) const;
    // Waits until count events of any kind have arrived.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout) const;
    // The concatenated text of the delta events.
    std::string DeltaText() const;
    // The final events (completions and failures).
    std::vector<RecordedChatEvent> Finals() const;

private:
    ChatRequestLauncher* m_launcher = nullptr;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<RecordedChatEvent> m_events;
};

} // namespace cw_test
