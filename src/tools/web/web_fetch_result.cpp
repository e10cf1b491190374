/*
 * Lets another thread break off a blocking network call by shutting its socket down. Registering
 * puts a shared abort state into a process-wide map under the address of the cancel flag; a cancel
 * looks the state up and closes it, while the end of the registration closes it and takes the
 * entry out. The map's mutex and the state's mutex are never held together, and the state's closed
 * mark turns two closings into one shutdown. The flag must be set before a cancel, since a cancel
 * leaves nothing behind for a socket registered later.
 */
#include "tools/web/web_fetch_result.h"

#include "platform/socket_control.h"

#include <mutex>
#include <unordered_map>

struct RequestAbortState {
    std::mutex mutex;
    int socketFd = -1;
    bool closed = false;

    explicit RequestAbortState(int fd) : socketFd(fd) {}

    // Shuts the socket down once, by whichever thread comes first; the descriptor itself is
    // closed by the worker that owns it, so it cannot be reused under a late cancel.
    void Close() {
        // Held across the shutdown, so an owner ending its registration waits here until a cancel
        // is done with the descriptor, and only then goes on to close it.
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        closed = true;
        if (socketFd >= 0)
            cw_platform::ShutdownSocket(socketFd);
        socketFd = -1;
    }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, std::shared_ptr<RequestAbortState>> entries;
    Registry() {
        entries.max_load_factor(1.0f);
        entries.rehash(8);
    }
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

void UnregisterRequestAbort(const WebFetchCancelFlag& flag, const std::shared_ptr<RequestAbortState>& state) {
    if (!flag)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A newer hop may have registered under the same flag by now; comparing the states keeps its
    // entry when an older registration ends.
    auto it = registry.entries.find(flag.get());
    if (it != registry.entries.end() && it->second == state)
        registry.entries.erase(it);
}

} // namespace

RequestAbortRegistration::RequestAbortRegistration(WebFetchCancelFlag flag,
                                                   std::shared_ptr<RequestAbortState> state)
    : m_flag(std::move(flag)), m_state(std::move(state)) {}

RequestAbortRegistration::RequestAbortRegistration(RequestAbortRegistration&& other) noexcept
    : m_flag(std::move(other.m_flag)), m_state(std::move(other.m_state)) {}

RequestAbortRegistration& RequestAbortRegistration::operator=(RequestAbortRegistration&& other) noexcept {
    if (this != &other) {
        Release();
        m_flag = std::move(other.m_flag);
        m_state = std::move(other.m_state);
    }
    return *this;
}

RequestAbortRegistration::~RequestAbortRegistration() {
    Release();
}

void RequestAbortRegistration::Release() {
    // Empty after a move or an earlier Release, so ending a registration twice does nothing.
    if (!m_state)
        return;
    m_state->Close();
    UnregisterRequestAbort(m_flag, m_state);
    m_state.reset();
    m_flag.reset();
}

RequestAbortRegistration RegisterRequestAbort(const WebFetchCancelFlag& cancelFlag, int socketFd) {
    auto state = std::make_shared<RequestAbortState>(socketFd);
    if (cancelFlag) {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.entries[cancelFlag.get()] = state;
    }
    return RequestAbortRegistration(cancelFlag, std::move(state));
}

void CancelAllWebFetches(const WebFetchCancelFlag& cancelFlag) {
    if (!cancelFlag)
        return;
    std::shared_ptr<RequestAbortState> state;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.entries.find(cancelFlag.get());
        if (it != registry.entries.end())
            state = it->second;
    }
    if (state)
        state->Close();
}

bool IsCancelRequested(const WebFetchCancelFlag& flag) {
    return flag && flag->load();
}
bool IsCancelRequested(const std::atomic<bool>* flag) {
    return flag && flag->load();
}
