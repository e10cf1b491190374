// Starting one chat request per owner and cancelling it. The launcher runs on the GUI
// thread; the control is shared with the request's worker thread.
#pragma once

#include "app/post_event.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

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

    // Streamed text handed over without an event. A window shows streamed text at most once
    // per flush interval, so while its flush timer runs an event per batch would only wake it
    // to append; an owner that asks for this takes the text itself (TakeStreamText) and is
    // woken only by the first batch after a flush.
    void HandOverStreamText(int requestId);
    bool HandsOverStreamText() const { return m_handsOver; }
    // Worker: adds a batch; true when the owner must be woken with a delta event.
    bool AddStreamText(const std::string& text);
    // Owner: the text of request requestId gathered so far ("" for another request); while
    // flushScheduled, AddStreamText wakes nobody.
    std::string TakeStreamText(int requestId, bool flushScheduled);

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    int m_socket = -1;
    bool m_handsOver = false; // both set before the worker starts
    int m_handOverRequestId = 0;
    std::mutex m_textMutex;
    std::string m_text;
    bool m_flushScheduled = false;
    bool m_wakePosted = false;
};

// One per owner (a window, the speed benchmark). GUI thread only.
class ChatRequestLauncher {
public:
    ChatRequestLauncher(wxEvtHandler* owner, WeakAliveToken alive);

    // Starts the request; false (nothing posted) while busy or when the thread cannot start.
    // A target with an error text or no address fails through EVT_REQUEST_FAILED, and the
    // launcher stays busy until Finish.
    bool Start(const ChatTarget& target, const std::string& requestJson, int requestId);
    // Cancels the running request: no completion or failure event follows.
    void Cancel();
    bool IsBusy() const { return m_busy; }
    // Requests started from now on hand their streamed text over (ChatRequestControl).
    void HandOverStreamText() { m_handOver = true; }
    std::string TakeStreamText(int requestId, bool flushScheduled);
    // Called by the owner's completion and failure handlers for the current request.
    void Finish();

private:
    wxEvtHandler* m_owner;
    WeakAliveToken m_alive;
    std::shared_ptr<ChatRequestControl> m_control;
    bool m_busy = false;
    bool m_handOver = false;
};
