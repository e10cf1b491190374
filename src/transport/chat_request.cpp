#include "transport/chat_request.h"

#include "app/chat_target.h"
#include "platform/socket_control.h"
#include "transport/chat_events.h"
#include "transport/chat_worker.h"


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

namespace {
// A new chunk holds as much as the text so far, between these: a short reply keeps little
// room, a long one at most a chunk.
constexpr size_t kMinChunkBytes = 4096;
constexpr size_t kMaxChunkBytes = size_t(1) << 20;
} // namespace

bool ChatRequestControl::AddStreamText(std::string_view text) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    while (!text.empty()) {
        if (m_chunks.empty() || m_chunks.back().size() == m_chunks.back().capacity()) {
            m_chunkStarts.push_back(m_size);
            m_chunks.emplace_back().reserve(std::clamp(m_size, kMinChunkBytes, kMaxChunkBytes));
        }
        std::string& chunk = m_chunks.back();
        const size_t n = std::min(text.size(), chunk.capacity() - chunk.size());
        chunk.append(text.substr(0, n));
        m_size += n;
        text.remove_prefix(n);
    }
    if (m_flushScheduled || m_wakePosted) return false;
    m_wakePosted = true;
    return true;
}

void ChatRequestControl::CopyText(size_t from, size_t n, std::string& out) const {
    size_t i = size_t(std::upper_bound(m_chunkStarts.begin(), m_chunkStarts.end(), from) - m_chunkStarts.begin()) - 1;
    for (size_t at = from - m_chunkStarts[i]; n > 0; ++i, at = 0) {
        const size_t take = std::min(n, m_chunks[i].size() - at);
        out.append(m_chunks[i], at, take);
        n -= take;
    }
}

unsigned char ChatRequestControl::ByteAt(size_t pos) const {
    const size_t i =
        size_t(std::upper_bound(m_chunkStarts.begin(), m_chunkStarts.end(), pos) - m_chunkStarts.begin()) - 1;
    return static_cast<unsigned char>(m_chunks[i][pos - m_chunkStarts[i]]);
}

std::string ChatRequestControl::TakeStreamText(int requestId, size_t maxBytes) {
    if (requestId != m_requestId) return {};
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_wakePosted = false;
    const size_t pending = m_size - m_taken;
    size_t end = pending;
    if (pending > maxBytes) {
        // The step ends before a character it would cut; a first character longer than the
        // step goes whole.
        end = maxBytes;
        while (end > 0 && (ByteAt(m_taken + end) & 0xC0) == 0x80) --end;
        if (end == 0) {
            end = 1;
            while (end < pending && (ByteAt(m_taken + end) & 0xC0) == 0x80) ++end;
        }
    }
    std::string text;
    if (end > 0) {
        text.reserve(end);
        CopyText(m_taken, end, text);
        m_taken += end;
    }
    m_flushScheduled = m_size > m_taken;
    return text;
}

std::string ChatRequestControl::TakeReplyText() {
    std::lock_guard<std::mutex> lock(m_textMutex);
    std::string text;
    text.reserve(m_size);
    if (m_taken < m_size) {
        CopyText(0, m_size, text);
        return text;
    }
    // Chunk by chunk, each freed once copied: the reply is held about once while it moves.
    for (std::string& chunk : m_chunks) {
        text += chunk;
        std::string().swap(chunk);
    }
    m_chunks.clear();
    m_chunkStarts.clear();
    m_size = m_taken = 0;
    m_flushScheduled = false;
    return text;
}

size_t ChatRequestControl::ScheduleFlush(int requestId) {
    if (requestId != m_requestId) return 0;
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_wakePosted = false;
    const size_t pending = m_size - m_taken;
    m_flushScheduled = pending > 0; // with nothing to take, no take would end the schedule
    return pending;
}

size_t ChatRequestControl::PendingStreamBytes() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_size - m_taken;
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

std::string ChatRequestLauncher::TakeStreamText(int requestId, size_t maxBytes) {
    const std::shared_ptr<ChatRequestControl> control = Control();
    return control ? control->TakeStreamText(requestId, maxBytes) : std::string();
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
