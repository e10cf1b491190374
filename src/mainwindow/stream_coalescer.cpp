#include "mainwindow/stream_coalescer.h"

#include <utility>

bool StreamCoalescer::Add(int deltaRequestId, int currentRequestId, const std::string& text) {
    if (deltaRequestId != currentRequestId || text.empty())
        return false;
    const bool first = m_pending.empty();
    if (first || m_requestId != currentRequestId) {
        m_pending.clear();
        m_requestId = currentRequestId;
    }
    m_pending += text;
    return first;
}

std::string StreamCoalescer::Take(int currentRequestId) {
    std::string text = std::exchange(m_pending, std::string());
    const int id = std::exchange(m_requestId, 0);
    if (id != currentRequestId)
        return {};
    return text;
}

void StreamCoalescer::Reset() {
    m_pending.clear();
    m_requestId = 0;
}
