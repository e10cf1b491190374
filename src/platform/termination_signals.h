// SIGTERM, SIGINT and SIGHUP (a session's log-out, Ctrl+C in a terminal, a closed terminal)
// turned into a call on an ordinary thread, so the program can close as its last window
// does instead of dying mid-save. The handler only writes the signal's number into a pipe;
// a watcher thread reads it and calls back. A second signal of the same kind, while the
// close is under way, ends the process as it would have, but only once the program said
// its chats are written (MarkChatsWritten), or after a short bound when it never does.
#pragma once

#include <functional>
#include <string>

namespace cw_platform {

class TerminationSignals {
public:
    TerminationSignals() = default;
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Installs the handlers; onSignal runs on the watcher thread with the signal number.
    // False with error set when the pipe, the thread or a handler could not be set up
    // (nothing is left installed then).
    bool Start(std::function<void(int signal)> onSignal, std::string* error = nullptr);
    // Restores the default dispositions and joins the watcher; callbacks end before it returns.
    void Stop();
    bool Running() const { return m_running; }
    // The unsaved chats are on disk: a repeated signal may end the process now. Any thread.
    void MarkChatsWritten();

    // How long a repeated signal waits for MarkChatsWritten before it ends the process.
    static constexpr int kRepeatWaitMs = 3000;

private:
    std::function<void(int)> m_onSignal;
    bool m_running = false;
    struct Impl;
    Impl* m_impl = nullptr;
};

// The name of a termination signal ("SIGTERM"); "signal N" for others.
std::string TerminationSignalName(int signal);

} // namespace cw_platform
