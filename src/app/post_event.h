// How workers hand results to windows, and how shut-down knows what is still running.
//
// PostEventIfAlive may be called from any thread; ClearAliveToken on the owner's thread.
// Lock order: the post-event mutex is taken before wxWidgets' queue lock and never
// together with the registry's mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class wxEvent;
class wxEvtHandler;

// An owner's liveness flag. The owner keeps the only strong reference; workers get a
// weak_ptr copy.
using AliveToken = std::shared_ptr<std::atomic<bool>>;
using WeakAliveToken = std::weak_ptr<std::atomic<bool>>;

// A new token, set to true.
AliveToken MakeAliveToken();

// Queues event (heap-allocated) to target while the token is alive; otherwise deletes it,
// together with the wxClientData a wxCommandEvent carries. The caller gives up the event
// in every case. True when queued.
bool PostEventIfAlive(wxEvtHandler* target, const WeakAliveToken& token, wxEvent* event);

// Frees the wxClientData of the wxCommandEvents still queued to handler: wx deletes a
// pending event with its handler, but not the payload a worker attached. Call from the
// handler's destructor once its token is cleared, so that nothing more is queued.
void FreeQueuedPayloads(wxEvtHandler& handler);

// After this returns no event can be queued through the token any more. Call it before
// anything those events would touch is destroyed.
void ClearAliveToken(const AliveToken& token);

class InFlightWorkRegistry;

// One unit of in-flight work. Move-only; a moved-from guard releases nothing.
class InFlightWorkGuard {
public:
    InFlightWorkGuard() = default;
    ~InFlightWorkGuard() { Release(); }
    InFlightWorkGuard(InFlightWorkGuard&& other) noexcept : engaged(other.engaged) {
        other.engaged = false;
    }
    InFlightWorkGuard& operator=(InFlightWorkGuard&& other) noexcept;
    InFlightWorkGuard(const InFlightWorkGuard&) = delete;
    InFlightWorkGuard& operator=(const InFlightWorkGuard&) = delete;

    // Gives the count back; later calls do nothing.
    void Release();
    bool Engaged() const { return engaged; }

private:
    friend class InFlightWorkRegistry;
    bool engaged = false;
};

// Hands the unit to the calling thread, which gives it back when it ends, after the thread
// library's own work for it: a wx thread's bookkeeping (its object deleted, its entry in
// wx's list of threads removed) runs after Entry returns, and a drain that returned before
// it let wx's teardown meet the thread half gone. Call from the thread's entry.
void ReleaseInFlightAtThreadExit(InFlightWorkGuard guard);

// The count of background jobs in flight. One per process, never destroyed, so a worker
// that outlives the application object still finds it.
class InFlightWorkRegistry {
public:
    static InFlightWorkRegistry& Instance();

    // Counts one job; launchers take this before starting their thread and move the guard
    // into the thread's start data.
    InFlightWorkGuard Take();
    int Count();
    // Waits until nothing is in flight or the timeout passes; returns what is left.
    int WaitUntilIdle(std::chrono::milliseconds timeout);

    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;

private:
    InFlightWorkRegistry() = default;
};
