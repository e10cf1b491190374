#include "app/post_event.h"

#include <wx/clntdata.h>
#include <wx/event.h>

#include <vector>

namespace {

std::mutex& PostEventMutex() {
    // Never destroyed: workers may post while statics are torn down.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

void DestroyEvent(wxEvent* event) {
    if (auto* command = dynamic_cast<wxCommandEvent*>(event)) {
        if (wxClientData* data = command->GetClientObject()) {
            // SetClientObject(nullptr) would not delete it; clear the pointer after freeing.
            delete data;
            command->SetClientObject(nullptr);
        }
    }
    delete event;
}

// The queue wx keeps per handler is protected; a pointer to the member taken in a derived
// class reaches it on any handler.
struct PendingQueue : wxEvtHandler {
    static constexpr wxList* wxEvtHandler::*kEvents = &PendingQueue::m_pendingEvents;
    static constexpr wxCriticalSection wxEvtHandler::*kLock = &PendingQueue::m_pendingEventsLock;
};

} // namespace

void FreeQueuedPayloads(wxEvtHandler& handler) {
    wxCriticalSectionLocker lock(handler.*PendingQueue::kLock);
    wxList* events = handler.*PendingQueue::kEvents;
    if (!events) return;
    for (wxList::compatibility_iterator node = events->GetFirst(); node; node = node->GetNext()) {
        if (auto* command = dynamic_cast<wxCommandEvent*>(static_cast<wxEvent*>(node->GetData()))) {
            delete command->GetClientObject();
            command->SetClientObject(nullptr);
        }
    }
}

AliveToken MakeAliveToken() { return std::make_shared<std::atomic<bool>>(true); }

bool PostEventIfAlive(wxEvtHandler* target, const WeakAliveToken& token, wxEvent* event) {
    if (!event) return false;
    if (!target) {
        DestroyEvent(event);
        return false;
    }
    std::lock_guard<std::mutex> lock(PostEventMutex());
    const AliveToken strong = token.lock();
    if (strong && strong->load()) {
        target->QueueEvent(event);
        return true;
    }
    DestroyEvent(event);
    return false;
}

void ClearAliveToken(const AliveToken& token) {
    std::lock_guard<std::mutex> lock(PostEventMutex());
    if (token) token->store(false);
}

InFlightWorkGuard& InFlightWorkGuard::operator=(InFlightWorkGuard&& other) noexcept {
    if (this != &other) {
        Release();
        engaged = other.engaged;
        other.engaged = false;
    }
    return *this;
}

void InFlightWorkGuard::Release() {
    if (!engaged) return;
    engaged = false;
    InFlightWorkRegistry& registry = InFlightWorkRegistry::Instance();
    int left;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        left = --registry.count;
    }
    if (left == 0) registry.cv.notify_all();
}

InFlightWorkRegistry& InFlightWorkRegistry::Instance() {
    static InFlightWorkRegistry* registry = new InFlightWorkRegistry;
    return *registry;
}

InFlightWorkGuard InFlightWorkRegistry::Take() {
    InFlightWorkGuard guard;
    guard.engaged = true;
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    return guard;
}

int InFlightWorkRegistry::Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

int InFlightWorkRegistry::WaitUntilIdle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_until(lock, deadline, [this] { return count == 0; });
    return count;
}

void ReleaseInFlightAtThreadExit(InFlightWorkGuard guard) {
    // Thread-local objects are destroyed as the thread ends (pthread_exit included), after
    // everything the thread's own code and wx did for it.
    thread_local std::vector<InFlightWorkGuard> held;
    held.push_back(std::move(guard));
}
