/*
 * Turns host names into addresses without letting the caller wait past its limit, and turns error
 * codes into text. A host written as digits is parsed on the calling thread. For a name, a
 * detached thread runs the blocking getaddrinfo call and leaves its answer in a shared,
 * mutex-guarded record, which the caller watches until it is filled, the caller cancels or time
 * runs out. Both paths go through the same getaddrinfo wrapper, differing only in the flags.
 */
#include "platform/name_resolution.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace cw_platform {

namespace {

// Held by shared_ptr from both the waiting caller and the worker thread, so a worker that answers
// after the caller gave up still writes into live memory. The mutex guards every field; code and
// addresses mean something only once finished is true.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int code = 0;
    std::vector<ResolvedAddress> addresses;
};

// Appends to out only on success; on an error code there is no list to free and out is untouched.
// Fixing socket type and protocol keeps getaddrinfo from listing an address once per socket type.
int Resolve(const std::string& host, int flags, std::vector<ResolvedAddress>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (code != 0)
        return code;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        ResolvedAddress address;
        address.family = entry->ai_family;
        if (entry->ai_family == AF_INET && entry->ai_addr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            std::memcpy(address.bytes.data(), &in->sin_addr, 4);
        } else if (entry->ai_family == AF_INET6 && entry->ai_addr &&
                   entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        } else if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
            address.family = 0; // an entry without an address
        }
        out.push_back(address);
    }
    ::freeaddrinfo(list);
    return 0;
}

} // namespace

bool ParseNumericHost(const std::string& host, std::vector<ResolvedAddress>& out) {
    out.clear();
    // c_str() ends at the first NUL, so a host of "a", NUL, "b" would be looked up as "a"; such a
    // string is refused instead.
    if (host.empty() || host.find('\0') != std::string::npos)
        return false;
    if (Resolve(host, AI_NUMERICHOST, out) == 0)
        return true;
    out.clear();
    return false;
}

int ResolveHostAddresses(const std::string& host, int timeoutMs, const std::function<bool()>& cancelled,
                         std::vector<ResolvedAddress>& out) {
    out.clear();
    if (host.empty() || host.find('\0') != std::string::npos)
        return EAI_NONAME;
    if (ParseNumericHost(host, out))
        return 0;

    auto lookup = std::make_shared<Lookup>();
    try {
        // host is captured by value because the caller's string may be gone before a detached
        // lookup ends. Resolve runs before the lock is taken, so the caller can keep checking its
        // limit meanwhile.
        std::thread([lookup, host] {
            std::vector<ResolvedAddress> addresses;
            const int code = Resolve(host, 0, addresses);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->code = code;
            lookup->addresses = std::move(addresses);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (...) {
        // Reached when the system cannot start another thread.
        return EAI_SYSTEM;
    }

    // Polled in short slices so a cancel does not wait for the whole time limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->finished) {
        // Checked before the deadline, so a cancel wins when both apply. The callback runs with
        // the lookup's mutex held, which also holds back the worker's result while it runs.
        if (cancelled && cancelled())
            return kResolveCancelled;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return kResolveTimedOut;
        // With 50 ms left and no answer the waits are about 20, 20 and 10 ms. A notify ends a wait
        // early, and a spurious wake only goes round the loop again.
        lookup->done.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                        deadline - now, std::chrono::milliseconds(20)));
    }
    out = std::move(lookup->addresses);
    return lookup->code;
}

std::string ResolverErrorText(int code) {
    if (code == kResolveTimedOut)
        return std::to_string(code) + " (name resolution timed out)";
    if (code == kResolveCancelled)
        return std::to_string(code) + " (name resolution cancelled)";
    return std::to_string(code) + " (" + ::gai_strerror(code) + ")";
}

std::string SystemErrorText(int code) {
    if (code == 0)
        return "0";
    char buffer[256] = {0};
    // This is the GNU strerror_r, which returns the text and may leave buffer unused, so only the
    // returned pointer is read. "Unknown error 9999" would just repeat the number, so that code
    // gives "9999".
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    std::string message = text ? text : "";
    if (message.empty() || message.rfind("Unknown error", 0) == 0)
        return std::to_string(code);
    return std::to_string(code) + " (" + message + ")";
}

} // namespace cw_platform
