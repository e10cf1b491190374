// SIGTERM, SIGINT and SIGHUP (a session's log-out, Ctrl+C in a terminal, a closed terminal)
// turned into a call on an ordinary thread, so the program can close as its last window
// does instead of dying mid-save. The handler only writes the signal's number into a pipe;
// a watcher thread reads it and calls back. Each handler is one-shot: a second signal of
// the same kind, while the close is under way, ends the process at once as it would have.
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

private:
    std::function<void(int)> m_onSignal;
    bool m_running = false;
    struct Impl;
    Impl* m_impl = nullptr;
};

// The name of a termination signal ("SIGTERM"); "signal N" for others.
std::string TerminationSignalName(int signal);

} // namespace cw_platform
