/*
 * Collects the text of one request in a single buffer and hands it out whole or in steps. Add
 * appends at the end, while an offset marks how much TakeUpTo has already given out. Once nothing
 * is left the state is empty again, and the next Add returns true.
 */
#include "mainwindow/stream_coalescer.h"

#include "app/text_utils.h"

#include <utility>

namespace {
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
} // namespace

bool StreamCoalescer::Add(int deltaRequestId, int currentRequestId, std::string_view text) {
    if (deltaRequestId != currentRequestId || text.empty())
        return false;
    const bool first = PendingBytes() == 0;
    // Replacing an older request's text still returns false, because the timer is already armed
    // for that text.
    if (first || m_requestId != currentRequestId) {
        m_pending.clear();
        m_start = 0;
        m_requestId = currentRequestId;
    }
    m_pending += text;
    return first;
}

std::string StreamCoalescer::Take(int currentRequestId) {
    std::string text = std::exchange(m_pending, std::string());
    const size_t start = std::exchange(m_start, 0);
    const int id = std::exchange(m_requestId, 0);
    // The members are emptied before this test, so stale text is discarded, not kept for later.
    if (id != currentRequestId)
        return {};
    if (start > 0)
        text.erase(0, start);
    return text;
}

std::string StreamCoalescer::TakeUpTo(int currentRequestId, size_t maxBytes) {
    if (PendingBytes() <= maxBytes || m_requestId != currentRequestId)
        return Take(currentRequestId);
    size_t end = m_start + Utf8CutPoint(Pending(), maxBytes);
    if (end == m_start) { // a first character longer than the step goes whole
        ++end;
        while (end < m_pending.size() && IsContinuationByte(m_pending[end]))
            ++end;
    }
    std::string text = m_pending.substr(m_start, end - m_start);
    m_start = end;
    // The taken front is dropped once it outweighs the rest, so the moves stay linear.
    if (m_start >= m_pending.size() - m_start) {
        m_pending.erase(0, m_start);
        m_start = 0;
    }
    if (m_pending.size() == m_start)
        Reset();
    return text;
}

void StreamCoalescer::Reset() {
    // Swapping with a new string also gives up the buffer's memory, which clear() may keep.
    std::string().swap(m_pending);
    m_start = 0;
    m_requestId = 0;
}
