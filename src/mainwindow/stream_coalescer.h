// Gathers the streamed deltas of the current request so the window writes the conversation
// and the transcript at most once per flush interval, however many deltas arrive. The window
// owns the timer: Add says when to arm it, the timer's tick calls Take (or TakeUpTo, a step
// of a backlog too large for one tick). Display-free; GUI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class StreamCoalescer {
public:
    static constexpr int kFlushIntervalMs = 16;
    // A backlog reaches the transcript in steps of at most this many bytes, as many per tick
    // as its time budget allows.
    static constexpr size_t kFlushStepBytes = 256 * 1024;

    // Adds a delta of request deltaRequestId while currentRequestId is the window's request.
    // A delta of any other request is dropped; text gathered for an older request is
    // replaced. True when the flush timer must be armed now: the first text since the last
    // flush (the timer runs exactly while text is gathered).
    bool Add(int deltaRequestId, int currentRequestId, std::string_view text);
    // The gathered text, emptied; "" when it belongs to another request than currentRequestId.
    std::string Take(int currentRequestId);
    // At most maxBytes of the gathered text, from its start and ending on a character's
    // boundary (one whole character when the first is longer); the rest stays gathered.
    std::string TakeUpTo(int currentRequestId, size_t maxBytes);
    // Forgets the gathered text (a new request, Stop).
    void Reset();

    std::string_view Pending() const { return std::string_view(m_pending).substr(m_start); }
    size_t PendingBytes() const { return m_pending.size() - m_start; }
    // The request the gathered text belongs to; 0 when nothing is gathered.
    int PendingRequestId() const { return m_requestId; }

private:
    std::string m_pending;
    size_t m_start = 0; // bytes of m_pending already taken by TakeUpTo
    int m_requestId = 0;
};
