// Gathers the streamed deltas of the current request so the window writes the conversation
// and the transcript at most once per flush interval, however many deltas arrive. The window
// owns the timer: Add says when to arm it, the timer's tick calls Take. Display-free; GUI
// thread only.
#pragma once

#include <string>

class StreamCoalescer {
public:
    static constexpr int kFlushIntervalMs = 16;

    // Adds a delta of request deltaRequestId while currentRequestId is the window's request.
    // A delta of any other request is dropped; text gathered for an older request is
    // replaced. True when the flush timer must be armed now: the first text since the last
    // flush (the timer runs exactly while text is gathered).
    bool Add(int deltaRequestId, int currentRequestId, const std::string& text);
    // The gathered text, emptied; "" when it belongs to another request than currentRequestId.
    std::string Take(int currentRequestId);
    // Forgets the gathered text (a new request, Stop).
    void Reset();

    const std::string& Pending() const { return m_pending; }
    // The request the gathered text belongs to; 0 when nothing is gathered.
    int PendingRequestId() const { return m_requestId; }

private:
    std::string m_pending;
    int m_requestId = 0;
};
