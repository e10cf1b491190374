#include "transport/chat_request.h"

#include "app/chat_target.h"
#include "platform/socket_control.h"
#include "transport/chat_events.h"
#include "transport/chat_worker.h"

#include "app/text_utils.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ChatRequestControl::ChatRequestControl(int requestId) : m_receivedAtMs(SteadyNowMs()), m_requestId(requestId) {}

void ChatRequestControl::NoteReceived() {
    m_receivedAtMs.store(SteadyNowMs(), std::memory_order_relaxed);
}

int64_t ChatRequestControl::MillisSinceReceived() const {
    return std::max<int64_t>(0, SteadyNowMs() - m_receivedAtMs.load(std::memory_order_relaxed));
}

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

long ChatRequestControl::SocketBytesWaiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return cw_platform::SocketBytesWaiting(m_socket);
}

void ChatRequestControl::UnregisterSession() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socket = -1;
}

bool ChatRequestControl::AddStreamText(std::string_view text) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_text += text;
    return WakeOwner();
}

bool ChatRequestControl::AddStreamBatch(std::string&& batch) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    // A copy into an empty buffer would leave the batch's room free, and resident, in the
    // reading thread's heap.
    if (m_text.empty())
        m_text = std::move(batch);
    else
        m_text += batch;
    return WakeOwner();
}

bool ChatRequestControl::WakeOwner() {
    if (m_flushScheduled || m_wakePosted) return false;
    m_wakePosted = true;
    return true;
}

std::string ChatRequestControl::TakeStreamText(int requestId, size_t maxBytes, Take take) {
    if (requestId != m_requestId) return {};
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_wakePosted = false;
    const std::string_view pending = std::string_view(m_text).substr(m_taken);
    size_t end = Utf8CutPoint(pending, maxBytes);
    if (end == 0 && !pending.empty()) { // a first character longer than the step goes whole
        end = 1;
        while (end < pending.size() && (static_cast<unsigned char>(pending[end]) & 0xC0) == 0x80) ++end;
    }
    std::string text;
    if (take == Take::HandOver && m_taken == 0 && end == m_text.size()) {
        text.swap(m_text); // all of it: the owner takes the buffer itself
    } else {
        text.assign(pending.substr(0, end));
        m_taken += end;
    }
    if (take == Take::HandOver) {
        m_handedOver = true;
        // The front handed over goes once it outweighs the rest, and the room it held with it.
        if (m_taken > 0 && m_taken >= m_text.size() - m_taken) {
            m_text.erase(0, m_taken);
            m_taken = 0;
            if (m_text.capacity() > 2 * m_text.size() + 4096) m_text.shrink_to_fit();
        }
    }
    m_flushScheduled = m_text.size() > m_taken;
    return text;
}

bool ChatRequestControl::HandedOver() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_handedOver;
}

std::string ChatRequestControl::TakeReplyText() {
    std::lock_guard<std::mutex> lock(m_textMutex);
    if (m_handedOver) { // what the owner never took
        m_text.erase(0, m_taken);
        m_taken = 0;
        m_flushScheduled = false;
        return std::exchange(m_text, std::string());
    }
    if (m_taken < m_text.size()) return m_text;
    m_taken = 0;
    m_flushScheduled = false;
    return std::exchange(m_text, std::string());
}

size_t ChatRequestControl::ScheduleFlush(int requestId) {
    if (requestId != m_requestId) return 0;
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_wakePosted = false;
    const size_t pending = m_text.size() - m_taken;
    m_flushScheduled = pending > 0; // with nothing to take, no take would end the schedule
    return pending;
}

size_t ChatRequestControl::PendingStreamBytes() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_text.size() - m_taken;
}

ChatRequestLauncher::ChatRequestLauncher(wxEvtHandler* owner, WeakAliveToken alive)
    : m_owner(owner), m_alive(std::move(alive)) {}

bool ChatRequestLauncher::Start(const ChatTarget& target, std::string requestJson, int requestId) {
    if (m_busy) return false;
    m_busy = true;
    m_latestLocal = target.is_local;
    auto control = std::make_shared<ChatRequestControl>(requestId);
    {
        std::lock_guard<std::mutex> lock(m_controlMutex);
        m_control = control;
    }

    if (!target.error.empty() || target.base_url.empty()) {
        const std::string text = !target.error.empty()
                                     ? target.error
                                     : "Selected AI connection has no server address. No request was sent.";
        if (PostEventIfAlive(m_owner, m_alive, MakeChatEvent(EVT_REQUEST_FAILED, text, requestId))) return true;
    } else {
        auto* thread = new ChatWorkerThread(m_owner, target, std::move(requestJson), control, m_alive, requestId);
        if (thread->Run() == wxTHREAD_NO_ERROR) return true;
        delete thread;
    }
    Finish();
    return false;
}

void ChatRequestLauncher::Cancel() {
    const std::shared_ptr<ChatRequestControl> control = Control();
    if (!m_busy || !control) return;
    control->Cancel();
    Finish();
}

int64_t ChatRequestLauncher::MillisSinceReceived() const {
    const std::shared_ptr<ChatRequestControl> control = Control();
    return m_busy && control ? control->MillisSinceReceived() : -1;
}

std::shared_ptr<ChatRequestControl> ChatRequestLauncher::Control() const {
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return m_control;
}

std::string ChatRequestLauncher::TakeStreamText(int requestId, size_t maxBytes, ChatRequestControl::Take take) {
    const std::shared_ptr<ChatRequestControl> control = Control();
    return control ? control->TakeStreamText(requestId, maxBytes, take) : std::string();
}

size_t ChatRequestLauncher::ScheduleFlush(int requestId) {
    const std::shared_ptr<ChatRequestControl> control = Control();
    return control ? control->ScheduleFlush(requestId) : 0;
}

size_t ChatRequestLauncher::PendingStreamBytes(int requestId) const {
    const std::shared_ptr<ChatRequestControl> control = Control();
    return control && control->RequestId() == requestId ? control->PendingStreamBytes() : 0;
}

bool ChatRequestLauncher::AddStreamTextForTesting(int requestId, std::string_view text) {
    std::shared_ptr<ChatRequestControl> control = Control();
    if (!control || control->RequestId() != requestId) {
        control = std::make_shared<ChatRequestControl>(requestId);
        std::lock_guard<std::mutex> lock(m_controlMutex);
        m_control = control;
    }
    return control->AddStreamText(text);
}

void ChatRequestLauncher::CatchUpBeforeClose(int boundMs, int quietMs) {
    const std::shared_ptr<ChatRequestControl> control = Control();
    if (!m_busy || !control) return;
    control->HurryForClose();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // A server still sending (a model still writing) keeps the close waiting only up to the
    // bound; one that has sent all ends the wait as soon as the reader is through it.
    // A reader that has not read for a while may only be starved of the processor: it is
    // through when its socket holds nothing more either.
    while (!control->WorkerDone() && std::chrono::steady_clock::now() < until &&
           (control->MillisSinceReceived() < quietMs || control->SocketBytesWaiting() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ChatRequestLauncher::Finish() {
    m_busy = false;
    std::shared_ptr<ChatRequestControl> control;
    std::lock_guard<std::mutex> lock(m_controlMutex);
    control.swap(m_control); // freed after the lock, with its text
}
