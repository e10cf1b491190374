// The outcome of one `py` execution in a persistent Python session, its card texts, and the
// event that carries it to the window. Plain value; copied into its event.
#pragma once

#include <wx/clntdata.h>
#include <wx/event.h>

#include <string>
#include <utility>
#include <vector>

struct PySessionResult {
    std::string code;  // as sent
    std::string title; // the command echo: "/py " and the first code line
    std::string output;
    std::string error; // standard error or salvage, plus the session's notes
    std::string excType;
    std::string excMessage;
    std::string traceback;
    std::string launcherName;
    std::string pythonVersion;
    bool ok = false;
    bool timedOut = false;
    bool cancelled = false;
    bool truncated = false;
    bool stateLost = false;  // the kernel was killed; its variables are gone
    bool newSession = false; // a kernel was started for this execution
    bool restarted = false;  // the previous kernel had exited by itself
    int previousExitCode = 0;
    std::string note; // why a fresh kernel was started, when it was
    int execNumber = 0;
    double durationSeconds = 0;

    // The card's output, its error (the traceback appended on its own line) and its status
    // words: "cancelled", "timed out", "ok", the exception type or "error"; "#N"; the time;
    // "restarted" or "new session"; "state lost"; the launcher; "truncated".
    void ToToolOutput(std::string& output, std::string& error, std::vector<std::string>& chips) const;
};

class PySessionResultClientData : public wxClientData {
public:
    explicit PySessionResultClientData(PySessionResult result) : m_result(std::move(result)) {}
    const PySessionResult& Result() const { return m_result; }

private:
    PySessionResult m_result;
};

// A wxCommandEvent with id 0 whose client data is a PySessionResultClientData.
wxDECLARE_EVENT(EVT_PY_SESSION_RESULT, wxCommandEvent);
