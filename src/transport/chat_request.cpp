#include "transport/chat_request.h"

#include "app/chat_target.h"
#include "platform/socket_control.h"
#include "transport/chat_events.h"
#include "transport/chat_worker.h"

#include <utility>

void ChatRequestControl::Cancel() {
    m_cancelled.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a shutdown: the worker blocked on the socket wakes up and closes it itself.
    if (m_socket >= 0) cw_platform::ShutdownSocket(m_socket);
}

bool ChatRequestControl::RegisterSession(int socketFd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled.load()) return false;
    m_socket = socketFd;
    return true;
}

void ChatRequestControl::UnregisterSession() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socket = -1;
}

void ChatRequestControl::HandOverStreamText(int requestId) {
    m_handsOver = true;
    m_handOverRequestId = requestId;
}

bool ChatRequestControl::AddStreamText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_text += text;
    if (m_flushScheduled || m_wakePosted) return false;
    m_wakePosted = true;
    return true;
}

std::string ChatRequestControl::TakeStreamText(int requestId, bool flushScheduled) {
    if (!m_handsOver || requestId != m_handOverRequestId) return {};
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_flushScheduled = flushScheduled;
    m_wakePosted = false;
    return std::exchange(m_text, std::string());
}

ChatRequestLauncher::ChatRequestLauncher(wxEvtHandler* owner, WeakAliveToken alive)
    : m_owner(owner), m_alive(std::move(alive)) {}

bool ChatRequestLauncher::Start(const ChatTarget& target, const std::string& requestJson, int requestId) {
    if (m_busy) return false;
    m_busy = true;
    m_control = std::make_shared<ChatRequestControl>();
    if (m_handOver) m_control->HandOverStreamText(requestId);

    if (!target.error.empty() || target.base_url.empty()) {
        const std::string text = !target.error.empty()
                                     ? target.error
                                     : "Selected AI connection has no server address. No request was sent.";
        if (PostEventIfAlive(m_owner, m_alive, MakeChatEvent(EVT_REQUEST_FAILED, text, requestId))) return true;
    } else {
        auto* thread = new ChatWorkerThread(m_owner, target, requestJson, m_control, m_alive, requestId);
        if (thread->Run() == wxTHREAD_NO_ERROR) return true;
        delete thread;
    }
    m_control.reset();
    m_busy = false;
    return false;
}

void ChatRequestLauncher::Cancel() {
    if (!m_busy || !m_control) return;
    m_control->Cancel();
    m_control.reset();
    m_busy = false;
}

std::string ChatRequestLauncher::TakeStreamText(int requestId, bool flushScheduled) {
    return m_control ? m_control->TakeStreamText(requestId, flushScheduled) : std::string();
}

void ChatRequestLauncher::Finish() {
    m_busy = false;
    m_control.reset();
}
