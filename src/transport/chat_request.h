// Starting one chat request per owner and cancelling it. The launcher runs on the GUI
// thread; the control is shared with the request's worker thread.
#pragma once

#include "app/post_event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct ChatTarget;
class wxEvtHandler;

// The cancellation handle of one request. Cancel may come from any thread at any moment; it
// only shuts the registered socket down. The worker alone closes and frees it, after it has
// unregistered it, so a cancel never touches a descriptor that may have been reused.
class ChatRequestControl {
public:
    // Sets the flag, then shuts the registered socket down (under the mutex).
    void Cancel();
    // Registers the request's socket; false (nothing registered) when already cancelled.
    bool RegisterSession(int socketFd);
    void UnregisterSession();
    bool IsCancelled() const { return m_cancelled.load(); }

    // The request's streamed text, gathered here and nowhere else. The worker adds each batch;
    // a delta event carries no text, it only wakes the owner, who takes the text. An owner
    // shows streamed text at most once per flush interval, so while its flush is scheduled an
    // event per batch would only wake it to append: it is woken only by the first batch after
    // it took what was gathered.
    explicit ChatRequestControl(int requestId);
    int RequestId() const { return m_requestId; }
    // Worker: adds a batch; true when the owner must be woken with a delta event.
    bool AddStreamText(std::string_view text);
    // The same for a batch the worker gives up: into an empty buffer it moves whole.
    bool AddStreamBatch(std::string&& batch);
    // What the request keeps of a take: a copy (the completion's text is then the whole
    // reply), or nothing, for an owner that keeps what it takes (in the conversation): the
    // reply is then held once, and the completion's text is only what was never taken.
    enum class Take { Copy, HandOver };
    // Owner: at most maxBytes of the text gathered so far, from its start and ending on a
    // character's boundary (one whole character when the first is longer); "" for another
    // request. While text is left behind (the owner comes back for it), AddStreamText wakes
    // nobody.
    std::string TakeStreamText(int requestId, size_t maxBytes = std::string::npos, Take take = Take::Copy);
    // Some take was handed over: the reply's text before TakeReplyText's is the owner's.
    bool HandedOver() const;
    // Owner, woken: while text is gathered, AddStreamText wakes nobody until the next take.
    // The bytes gathered (0 for another request: then nothing is scheduled).
    size_t ScheduleFlush(int requestId);
    size_t PendingStreamBytes() const;
    // Worker: bytes of the reply arrived (its head, a read of its body).
    void NoteReceived();
    // Milliseconds since the request began or bytes last arrived. Any thread.
    int64_t MillisSinceReceived() const;
    // Owner, closing: from now on the reader hands on every piece as it reads it (no batch
    // held back), so what it has read is here when the owner takes it.
    void HurryForClose() { m_hurried.store(true); }
    bool Hurried() const { return m_hurried.load(); }
    // Worker: the reading is over (completed, failed or given up); nothing more is added.
    void NoteWorkerDone() { m_workerDone.store(true); }
    bool WorkerDone() const { return m_workerDone.load(); }
    // Bytes the registered socket holds unread; -1 when none is registered or it cannot tell.
    long SocketBytesWaiting();
    // The whole reply as streamed. Moved out (and the request holds no text after it) once the
    // owner has taken all of it, as the completion's handler has; a copy while some is left to
    // take (an owner that takes nothing, a test's recorder). Once a take was handed over, only
    // what was never taken (the rest is the owner's).
    std::string TakeReplyText();

private:
    bool WakeOwner(); // m_textMutex held
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_hurried{false};
    std::atomic<bool> m_workerDone{false};
    std::atomic<int64_t> m_receivedAtMs;
    std::mutex m_mutex;
    int m_socket = -1;
    const int m_requestId;
    // The whole reply, the one copy the request keeps: the owner takes its steps from it, and
    // the completion moves it out at the end (a reader's copy would hold it twice).
    mutable std::mutex m_textMutex;
    std::string m_text;
    size_t m_taken = 0; // bytes at the front of m_text already taken
    bool m_handedOver = false;
    bool m_flushScheduled = false;
    bool m_wakePosted = false;
};

// One per owner (a window, the speed benchmark). GUI thread only, but for TakeStreamText.
class ChatRequestLauncher {
public:
    ChatRequestLauncher(wxEvtHandler* owner, WeakAliveToken alive);

    // Starts the request; false (nothing posted) while busy or when the thread cannot start.
    // A target with an error text or no address fails through EVT_REQUEST_FAILED, and the
    // launcher stays busy until Finish.
    bool Start(const ChatTarget& target, std::string requestJson, int requestId);
    // Cancels the running request: no completion or failure event follows.
    void Cancel();
    bool IsBusy() const { return m_busy; }
    // Whether the latest request went to the local server (its failures may mean it is still
    // loading).
    bool LatestTargetIsLocal() const { return m_latestLocal; }
    // The current request's streamed text (ChatRequestControl::TakeStreamText); "" when no
    // request runs. Any thread: an owner without an event loop (a test's recorder) takes the
    // text as the worker posts its wake-up.
    std::string TakeStreamText(int requestId, size_t maxBytes = std::string::npos,
                               ChatRequestControl::Take take = ChatRequestControl::Take::Copy);
    size_t ScheduleFlush(int requestId);
    size_t PendingStreamBytes(int requestId) const;
    // Milliseconds since the running request began or its server last sent bytes; -1 when
    // no request runs.
    int64_t MillisSinceReceived() const;
    // Called by the owner's completion and failure handlers for the current request.
    void Finish();
    // Closing: waits, at most boundMs, for the running request's worker to hand on what it
    // has read and what the socket already holds: until its reading is over, or its server
    // has sent nothing for quietMs and its socket holds nothing unread. Blocks the calling
    // thread; the request keeps running.
    void CatchUpBeforeClose(int boundMs, int quietMs);
    // Tests: text streamed for request requestId, as if its worker had added it (a request
    // of another id is replaced, as a start would). True when the owner is to be woken.
    bool AddStreamTextForTesting(int requestId, std::string_view text);

private:
    wxEvtHandler* m_owner;
    WeakAliveToken m_alive;
    std::shared_ptr<ChatRequestControl> Control() const;

    mutable std::mutex m_controlMutex; // m_control only
    std::shared_ptr<ChatRequestControl> m_control;
    bool m_busy = false;
    bool m_latestLocal = false;
};
