/*
 * Turns termination signals into calls on an ordinary thread. The handler only writes the signal
 * number to a pipe; a watcher thread reads it and runs the callback, which is free of a handler's
 * limits. The first signal of each kind calls back, and a repeat ends the process. Start and Stop
 * share m_impl and the process-wide g_writeFd, and their order of steps keeps the handler from
 * using a closed pipe.
 */
#include "platform/termination_signals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace cw_platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end the handler uses; -1 while no watcher runs. One per process.
volatile sig_atomic_t g_writeFd = -1;

void OnTerminationSignal(int signal) {
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe drops the byte: a close is already pending then.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void RestoreDefaults() {
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace

struct TerminationSignals::Impl {
    int readFd = -1;
    int writeFd = -1;
    std::thread watcher;
    std::atomic<bool> chatsWritten{false};
};

void TerminationSignals::MarkChatsWritten() {
    if (m_impl)
        m_impl->chatsWritten = true;
}

TerminationSignals::~TerminationSignals() {
    Stop();
}

bool TerminationSignals::Start(std::function<void(int)> onSignal, std::string* error) {
    // A second Start keeps the first callback and ignores the new one.
    if (m_running)
        return true;
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (g_writeFd >= 0)
        return fail("another watcher runs");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail("pipe");
    // The handler must never block on a full pipe.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    m_impl = new Impl;
    m_impl->readFd = fds[0];
    m_impl->writeFd = fds[1];
    m_onSignal = std::move(onSignal);
    try {
        // The callback runs on this thread, so it must not call Stop, which joins it. While it
        // runs, a repeated signal waits unread in the pipe.
        m_impl->watcher = std::thread([this, readFd = fds[0], impl = m_impl] {
            std::set<int> seen;
            for (;;) {
                unsigned char byte = 0;
                const ssize_t n = ::read(readFd, &byte, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || byte == 0) // closed, or Stop's wake-up
                    return;
                const int signal = int(byte);
                // Kinds are counted separately: SIGINT then SIGTERM calls back twice, while a
                // second SIGINT goes on to end the process.
                if (seen.insert(signal).second) {
                    if (m_onSignal)
                        m_onSignal(signal);
                    continue;
                }
                // Asked twice: end as the default would, once nothing unsaved is lost by it.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRepeatWaitMs);
                while (!impl->chatsWritten && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // With our handler still installed, raise would only write another byte to the
                // pipe.
                RestoreDefaults();
                ::raise(signal);
            }
        });
    } catch (const std::system_error&) {
        ::close(fds[0]);
        ::close(fds[1]);
        delete m_impl;
        m_impl = nullptr;
        return fail("thread");
    }
    // Set before the handlers are installed; a signal arriving while it is -1 would be swallowed.
    g_writeFd = fds[1];
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
    m_running = true;
    return true;
}

void TerminationSignals::Stop() {
    if (!m_impl)
        return;
    // The handlers go first, then g_writeFd, and the pipe is closed only after the join, because
    // the watcher reads from it until then.
    if (m_running)
        RestoreDefaults();
    g_writeFd = -1;
    // No signal has number 0, so this byte cannot be mistaken for one.
    const unsigned char wake = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_impl->writeFd, &wake, 1);
    if (m_impl->watcher.joinable())
        m_impl->watcher.join();
    ::close(m_impl->readFd);
    ::close(m_impl->writeFd);
    delete m_impl;
    m_impl = nullptr;
    m_running = false;
}

std::string TerminationSignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace cw_platform
