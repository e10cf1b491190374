// The PowerShell runner: one powershell tool call at a time per window, run on a detached
// worker thread, its result posted to the window as EVT_POWERSHELL_RESULT. The worker
// owns the road from the command text to what the model reads: the job, the wait with
// cancel, time-out and progress, the clean-up of what the command left running, the
// decoding and folding of the output, and the runner's own notes.
//
// Start and the handlers: GUI thread. The cancel flag may be set from any thread; the
// worker notices within one 200 ms wait step.
#pragma once

#include "app/post_event.h"
#include "conversation/presented_file.h"
#include "tools/process/powershell_command.h"

#include <wx/clntdata.h>
#include <wx/event.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class SecretsStore;

struct CmdResult {
    std::string command;
    std::string stdoutText;
    std::string stderrText; // standard error plus the runner's warnings and failures
    int exitCode = -1;      // -1 when no exit code was had (no start, no sure end)
    double elapsedSeconds = 0;
    bool timedOut = false;
    bool truncated = false; // stdoutCapped or stderrCapped
    bool stdoutCapped = false;
    bool stderrCapped = false;
    bool cancelled = false;
    bool backgroundStopped = false;
    bool buildHelpersCleaned = false;
    std::vector<PresentedFile> artifacts;

    CmdResult() = default;
    CmdResult(CmdResult&& other) noexcept;
    CmdResult& operator=(CmdResult&& other) noexcept;
    CmdResult(const CmdResult&) = default;
    CmdResult& operator=(const CmdResult&) = default;
};

class CmdResultClientData : public wxClientData {
public:
    explicit CmdResultClientData(CmdResult result) : m_result(std::move(result)) {}
    CmdResult& Result() { return m_result; }

private:
    CmdResult m_result;
};

// wxCommandEvents with id 0. RESULT carries a CmdResultClientData; ERROR the string
// "Failed to start command worker thread."; PROGRESS the last complete output line.
wxDECLARE_EVENT(EVT_POWERSHELL_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_POWERSHELL_ERROR, wxCommandEvent);
wxDECLARE_EVENT(EVT_POWERSHELL_PROGRESS, wxCommandEvent);

class CmdRunner {
public:
    CmdRunner() = default;
    // secrets: the key store whose environment references are kept from the child; may
    // be null.
    CmdRunner(wxEvtHandler* owner, WeakAliveToken alive, std::shared_ptr<std::atomic<bool>> cancelFlag,
              std::shared_ptr<std::atomic<bool>> busyFlag, const SecretsStore* secrets = nullptr);

    // False when the command is blank, another command runs, or no worker could be started
    // (then EVT_POWERSHELL_ERROR is posted too). True: exactly one EVT_POWERSHELL_RESULT
    // follows while the owner lives. A timeoutMs of 0 means 300000.
    bool Start(const std::string& command, const std::string& workingDir, int timeoutMs,
               const std::string& projectRoot);

    wxEvtHandler* owner = nullptr;
    WeakAliveToken alive;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    const SecretsStore* secrets = nullptr;
};

// One run as the worker makes it.
struct CmdRunRequest {
    std::string command;
    std::string workingDir;
    std::string projectRoot;
    int timeoutMs = 300000;
    PowerShellExecutable executable;
    std::vector<std::string> hiddenEnvironment; // variables removed from the child's environment
};

// The whole run (blocking): fills result. onProgress gets at most one line per 0.5 s.
void RunPowerShellCommand(const CmdRunRequest& request, const std::atomic<bool>& cancel,
                          const std::function<void(const std::string&)>& onProgress, CmdResult& result);

// The steady clock in seconds, by which the runners time their runs.
double MonotonicSeconds();

// Runs a runner's job on its worker thread: anything the job throws becomes a
// "[runner failure]" note in the result's standard error and exit code -1.
template <typename Result, typename Job> void RunCatchingFailures(Result& result, Job&& job) {
    try {
        job();
    } catch (const std::exception& e) {
        result.stderrText += std::string("[runner failure] ") + e.what() + "\r\n";
        result.exitCode = -1;
    } catch (...) {
        result.stderrText += "[runner failure] unexpected error\r\n";
        result.exitCode = -1;
    }
}
