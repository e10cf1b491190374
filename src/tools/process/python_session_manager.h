// The persistent Python sessions of one window for the py tool: at most one kernel per
// chat working folder, so that names bound by one py call are there for the next; one
// execution at a time, on a detached thread that posts EVT_PY_SESSION_RESULT to the owner;
// sessions idle for 30 minutes are closed; a note per folder says why its last session
// went away, for the next result to tell. A capture-guard thread keeps the kernels'
// capture files near their cap while code runs.
//
// The GUI thread calls everything but RequestCancel, which any thread may call. An
// execution holds its own reference to the state, so it outlives the manager and its late
// result is dropped by the owner's alive token.
#pragma once

#include "app/post_event.h"
#include "tools/process/py_session.h"
#include "tools/process/py_session_result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxEvtHandler;

// Absolute, "\" read as "/", "." and ".." folded, repeated and trailing "/" removed;
// compared exactly (names are case-sensitive). Empty for an empty path.
std::string NormalizeSessionKey(const std::string& path);

struct PySessionManagerOptions {
    PySessionStartConfig start;
    std::function<double()> clock; // the idle clock in seconds; empty: MonotonicSeconds
    // The variables a stored key refers to, asked at each call (GUI thread): kept out of the
    // kernel's environment, and a kernel started with some of them is replaced.
    std::function<std::vector<std::string>()> hiddenEnvironment;
};

constexpr double kPySessionIdleSeconds = 1800;

class PythonSessionManager {
public:
    PythonSessionManager(wxEvtHandler* owner, WeakAliveToken alive, PySessionManagerOptions options = {});
    ~PythonSessionManager(); // Shutdown, then the capture guard is stopped
    PythonSessionManager(const PythonSessionManager&) = delete;
    PythonSessionManager& operator=(const PythonSessionManager&) = delete;

    // Cancels the execution in flight, refuses every later one and tears the sessions
    // down. Safe to call more than once.
    void Shutdown();
    // Drops the session of the folder; true when there was one.
    bool ResetSession(const std::string& path);
    // Closes the sessions idle for more than 30 minutes, never the one in use.
    size_t CloseIdleSessions();
    // The execution in flight kills its kernel and reports a cancelled result.
    void RequestCancel();
    // Starts one execution of code in the session of cwd; false (nothing changed) while
    // one runs, for code over 524288 bytes, after Shutdown, or when no thread starts.
    // A timeoutMs of 0 means 30000.
    bool ExecAsync(const std::string& code, const std::string& cwd, int timeoutMs);

    bool IsBusy() const;
    // The kernel's process id of the folder's session; 0 when it has none.
    int SessionProcessId(const std::string& path) const;
    size_t SessionCount() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
