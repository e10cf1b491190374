// The "open a new window" request of a second launch: a Unix-domain stream socket, named
// from the event name and the user id, in $XDG_RUNTIME_DIR (else in a 0700 folder of ours
// under /tmp). The listener takes requests only from peers running as our own user.
// Nothing here throws.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace cw_platform {

// The socket path for an event name such as "Local\Coralwing.OpenNewWindow" (the namespace
// prefix before a backslash is dropped). Empty when no private folder can be had, or the
// path would not fit a socket address.
std::string NewWindowSocketPath(const std::string& eventName);

// One try: connects to the listener and sends the request. False when nobody listens.
bool SignalNewWindow(const std::string& eventName);

class NewWindowListener {
public:
    NewWindowListener() = default;
    ~NewWindowListener();
    NewWindowListener(const NewWindowListener&) = delete;
    NewWindowListener& operator=(const NewWindowListener&) = delete;

    // Binds the socket and starts the thread; onSignal runs on that thread, once per
    // accepted request. False (with the reason) when the socket cannot be set up.
    bool Start(const std::string& eventName, std::function<void()> onSignal, std::string* error);
    // Wakes the thread, joins it and removes the socket. Safe to call more than once.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    // Requests refused because the peer ran as another user.
    int RefusedPeers() const { return m_refused.load(); }

private:
    void Run();

    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    std::string m_path;
    unsigned long long m_inode = 0;
    std::function<void()> m_onSignal;
    std::thread m_thread;
    std::atomic<int> m_refused{0};
};

} // namespace cw_platform
