/*
 * Runs one PowerShell command at a time on a detached worker thread and reports through wx events.
 * Start claims the shared busy flag and hands a copied request to the worker, which calls
 * RunPowerShellCommand, clears the flag and posts the result. RunPowerShellCommand snapshots the
 * workspace, runs the child, cleans up both streams, then adds notes, cards, the workspace report
 * and hints. The order of these text steps matters, because each works on what the one before
 * left.
 */
#include "tools/process/cmd_runner.h"

#include "connections/secrets_store.h"
#include "tools/process/artifact_lines.h"
#include "tools/process/child_run.h"
#include "tools/process/large_output.h"
#include "tools/process/powershell_hints.h"
#include "tools/process/powershell_output.h"

#include <wx/thread.h>

#include <chrono>

wxDEFINE_EVENT(EVT_POWERSHELL_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_POWERSHELL_ERROR, wxCommandEvent);
wxDEFINE_EVENT(EVT_POWERSHELL_PROGRESS, wxCommandEvent);

namespace {

const int kDefaultTimeoutMs = 300000;

bool IsBlankCommand(const std::string& command) {
    for (char c : command)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            return false;
    return true;
}

// Only spaces, tabs, line feeds and carriage returns (or nothing).
bool IsBlankOutput(const std::string& text) {
    return text.find_first_not_of(" \t\n\r") == std::string::npos;
}

// Lets a note start on its own line; empty text stays empty, so a note never follows a blank first
// line.
void LineBreakOn(std::string& text) {
    if (!text.empty() && text.back() != '\n')
        text += "\r\n";
}

// The time is cut to whole seconds, so 1500 ms reads "1s". noOutput selects the closing advice,
// because "the last output above" makes sense only when there is some.
std::string TimeoutNote(int timeoutMs, bool noOutput) {
    std::string note = "[timed out after " + std::to_string(timeoutMs / 1000) + "s";
    if (noOutput)
        note += " with no output";
    note +=
        "; Coralwing killed the process tree. Likely causes: (1) it was waiting for input this tool cannot "
        "see "
        "or answer: an interactive prompt (Read-Host, a y/n or credential prompt) or a GUI window such as a "
        "debug assert, crash or error dialog (common for Debug-built test executables). Run it "
        "non-interactively (-y, --batch, -NonInteractive, -Confirm:$false, redirected stdin), use a Release "
        "build or disable assert/crash dialogs, and do not rerun the same command unchanged. (2) it did far "
        "more work than intended";
    note +=
        noOutput
            ? ": if it scans or compresses directories, exclude build/IDE folders such as .vs, .git, x64, "
              "Debug, Release, node_modules, __pycache__, and emit progress as it works so partial output "
              "survives a timeout"
            : "; the last output above shows where it stopped";
    note += ".]\r\n";
    return note;
}

void AppendHint(std::string& stdoutText, const std::string& hint) {
    if (hint.empty())
        return;
    LineBreakOn(stdoutText);
    stdoutText += hint + "\r\n";
}

// A detached wxThread deletes itself when Entry returns, so nobody may keep a pointer to it after
// a successful Run. It owns its request and shares the flags, and posts to m_owner only together
// with m_alive, as the owner may go first.
class CmdWorkerThread : public wxThread {
public:
    // The in-flight guard is taken here, on the thread that calls Start, so the work is registered
    // before the worker begins to run.
    CmdWorkerThread(wxEvtHandler* owner, CmdRunRequest request, std::shared_ptr<std::atomic<bool>> cancel,
                    std::shared_ptr<std::atomic<bool>> busy, WeakAliveToken alive)
        : wxThread(wxTHREAD_DETACHED), m_owner(owner), m_request(std::move(request)),
          m_cancel(std::move(cancel)), m_busy(std::move(busy)), m_alive(std::move(alive)),
          m_inFlight(InFlightWorkRegistry::Instance().Take()) {}

protected:
    ExitCode Entry() override {
        CmdResult result;
        result.command = m_request.command;
        result.exitCode = -1;
        const double start = MonotonicSeconds();
        RunCatchingFailures(result, [&] {
            // Looked up on the worker, so Start does not wait for it.
            m_request.executable = GetPowerShellExecutable();
            RunPowerShellCommand(
                m_request, *m_cancel,
                [this](const std::string& line) {
                    auto* event = new wxCommandEvent(EVT_POWERSHELL_PROGRESS, 0);
                    event->SetString(wxString::FromUTF8(line));
                    PostEventIfAlive(m_owner, m_alive, event);
                },
                result);
        });
        result.elapsedSeconds = MonotonicSeconds() - start;
        // Cleared before the result is posted, so a handler that starts the next command on
        // receiving it finds the runner free.
        m_busy->store(false);
        auto* event = new wxCommandEvent(EVT_POWERSHELL_RESULT, 0);
        event->SetClientObject(new CmdResultClientData(std::move(result)));
        PostEventIfAlive(m_owner, m_alive, event);
        // Handed over last, after the final use of the owner and the flags.
        ReleaseInFlightAtThreadExit(std::move(m_inFlight));
        return nullptr;
    }

private:
    wxEvtHandler* m_owner;
    CmdRunRequest m_request;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::atomic<bool>> m_busy;
    WeakAliveToken m_alive;
    InFlightWorkGuard m_inFlight;
};

} // namespace

// A field added to CmdResult must be added to this list too, or moves lose it; move assignment
// goes through this constructor as well.
CmdResult::CmdResult(CmdResult&& other) noexcept
    : command(std::move(other.command)), stdoutText(std::move(other.stdoutText)),
      stderrText(std::move(other.stderrText)), exitCode(other.exitCode), elapsedSeconds(other.elapsedSeconds),
      timedOut(other.timedOut), truncated(other.truncated), stdoutCapped(other.stdoutCapped),
      stderrCapped(other.stderrCapped), cancelled(other.cancelled),
      backgroundStopped(other.backgroundStopped), buildHelpersCleaned(other.buildHelpersCleaned),
      artifacts(std::move(other.artifacts)) {
    // A moved-from string is valid but its content is unspecified, so clearing makes the source
    // reliably empty. Its numbers and flags keep their values.
    other.command.clear();
    other.stdoutText.clear();
    other.stderrText.clear();
    other.artifacts.clear();
}

CmdResult& CmdResult::operator=(CmdResult&& other) noexcept {
    if (this != &other) {
        // moved is an lvalue, so the assignment that follows picks copy assignment and does not
        // call this operator again.
        CmdResult moved(std::move(other));
        *this = moved;
    }
    return *this;
}

// The steady clock ignores changes to the system time; only differences between two readings mean
// anything.
double MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CmdRunner::CmdRunner(wxEvtHandler* owner_, WeakAliveToken alive_,
                     std::shared_ptr<std::atomic<bool>> cancelFlag,
                     std::shared_ptr<std::atomic<bool>> busyFlag, const SecretsStore* secrets_)
    : owner(owner_), alive(std::move(alive_)), cancel(std::move(cancelFlag)), busy(std::move(busyFlag)),
      secrets(secrets_) {}

// A blank command or a busy runner returns false with no event; a thread that cannot start returns
// false and also posts EVT_POWERSHELL_ERROR.
bool CmdRunner::Start(const std::string& command, const std::string& workingDir, int timeoutMs,
                      const std::string& projectRoot) {
    if (IsBlankCommand(command))
        return false;
    bool expected = false;
    // Test and claim are one atomic step, so two callers cannot both get through.
    if (!busy->compare_exchange_strong(expected, true))
        return false;
    // Reset only after the claim, as a refused Start would otherwise wipe out a cancel meant for
    // the command still running.
    cancel->store(false);

    CmdRunRequest request;
    request.command = command;
    request.workingDir = workingDir;
    request.projectRoot = projectRoot;
    // Zero asks for the default. A negative value passes through here and becomes the default in
    // RunPowerShellCommand.
    request.timeoutMs = timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs;
    if (secrets)
        request.hiddenEnvironment = secrets->EnvReferenceNames();

    auto* thread = new CmdWorkerThread(owner, std::move(request), cancel, busy, alive);
    if (thread->Run() == wxTHREAD_NO_ERROR)
        return true;
    // A detached thread that never ran does not delete itself. The busy flag must be released too,
    // or every later Start would be refused.
    delete thread;
    busy->store(false);
    auto* event = new wxCommandEvent(EVT_POWERSHELL_ERROR, 0);
    event->SetString("Failed to start command worker thread.");
    PostEventIfAlive(owner, alive, event);
    return false;
}

// Blocks until the run is over. The early returns leave exitCode at -1 and the reason in
// stderrText.
void RunPowerShellCommand(const CmdRunRequest& request, const std::atomic<bool>& cancel,
                          const std::function<void(const std::string&)>& onProgress, CmdResult& result) {
    result.exitCode = -1;
    if (request.executable.path.empty()) {
        result.stderrText = kPowerShellMissingMessage;
        return;
    }
    const std::wstring script = WrapPowerShellCommand(request.command);
    if (script.empty()) {
        result.stderrText = "Failed to encode command as UTF-16.";
        return;
    }

    cw_platform::ChildSpec spec;
    // The script travels encoded as a single argument, so its quotes and line breaks need no
    // escaping.
    spec.argv = {request.executable.path,
                 "-NoProfile",
                 "-NonInteractive",
                 "-OutputFormat",
                 "Text",
                 "-EncodedCommand",
                 EncodePowerShellCommand(script)};
    // The profile folder is a fallback for the child alone; the scans test request.workingDir and
    // so never walk the profile.
    spec.workingFolder = request.workingDir.empty() ? ReadUserProfileFolder() : request.workingDir;
    spec.unsetEnv = request.hiddenEnvironment;
    spec.stdinMode = cw_platform::ChildStream::Null;

    ChildRunKnobs knobs;
    knobs.timeoutMs = request.timeoutMs > 0 ? request.timeoutMs : kDefaultTimeoutMs;
    LiveLineTracker tracker;
    double nextProgress = 0;
    // Must be taken before the child starts, or files it creates early would look as if they had
    // been there already.
    WorkspaceSnapshot before;
    if (!request.workingDir.empty())
        before = ScanWorkspace(request.workingDir);
    ChildRunOutcome run;
    RunChildInJob(
        spec, knobs, &cancel, &tracker,
        [&] {
            // Passes on at most one line per half second. TakeNew yields just the latest line, so
            // those overtaken in between are not shown, and nextProgress starting at 0 lets the
            // first wait step report at once.
            const double now = MonotonicSeconds();
            if (now < nextProgress)
                return;
            std::string line;
            if (tracker.TakeNew(line) && onProgress)
                onProgress(line);
            nextProgress = now + 0.5;
        },
        run);
    if (!run.launched) {
        result.stderrText =
            "Starting PowerShell failed for " + request.executable.path + ": " + run.launchError;
        return;
    }
    result.exitCode = run.exitCode;
    result.timedOut = run.timedOut;
    result.cancelled = run.cancelled;
    result.stdoutCapped = run.stdoutCapped;
    result.stderrCapped = run.stderrCapped;
    result.truncated = run.stdoutCapped || run.stderrCapped;
    result.stdoutText = std::move(run.stdoutBytes);
    result.stderrText = std::move(run.stderrBytes);

    // Output assembly.
    NormalizeConsoleOutputEncoding(result.stdoutText);
    NormalizeConsoleOutputEncoding(result.stderrText);
    ReplaceClixmlBlocks(result.stdoutText);
    ReplaceClixmlBlocks(result.stderrText);
    FoldFileCopyLines(result.stdoutText);
    FoldFileCopyLines(result.stderrText);
    FoldCarriageReturnOverwrites(result.stdoutText);
    FoldCarriageReturnOverwrites(result.stderrText);
    FoldNativeCommandErrors(result.stderrText);
    FoldNativeCommandErrors(result.stdoutText);
    // Needs both streams together, so it follows the folds that treat each one alone.
    FoldStderrProgress(result.stdoutText, result.stderrText);

    result.backgroundStopped = run.leftover.backgroundStopped;
    // The notes begin here, after the folds, so no fold can rewrite them.
    AppendLeftoverNotes(run.leftover, run.pipeStuck, result.exitCode, result.stdoutText, result.stderrText,
                        result.buildHelpersCleaned);

    if (run.pipeStuck) {
        // The "2s" in this text is the default drainMs, which this function leaves unchanged;
        // change the two together.
        LineBreakOn(result.stderrText);
        result.stderrText += "[output capture warning] A process kept an output pipe open; Coralwing stopped "
                             "waiting for that pipe after 2s.\r\n";
    }
    // A code read from a process that may still run, or whose end was never seen, would be
    // a guess: the result says so instead.
    if (run.waitFailed) {
        LineBreakOn(result.stderrText);
        result.stderrText +=
            "[process wait failed] Coralwing could not watch PowerShell and stopped it; the exit "
            "code is unknown.\r\n";
    } else if (run.stillRunning) {
        // The "2s" here matches the default killWaitMs in the same way. RunChildInJob leaves
        // stillRunning false after a failed wait, so the two notes never compete.
        LineBreakOn(result.stderrText);
        result.stderrText +=
            "[process still running] PowerShell had not ended 2s after Coralwing stopped it; the "
            "exit code is unknown.\r\n";
    }

    // The cancel note appears only when stderr is empty; otherwise the cancelled flag alone tells
    // of it. RunChildInJob sets at most one of cancelled and timedOut.
    if (result.cancelled && result.stderrText.empty()) {
        result.stderrText = "[cancelled by user]\r\n";
    } else if (result.timedOut) {
        // Measured before the time-out note is added, which would itself count as output.
        const bool noOutput = IsBlankOutput(result.stdoutText) && IsBlankOutput(result.stderrText);
        LineBreakOn(result.stderrText);
        result.stderrText += TimeoutNote(knobs.timeoutMs, noOutput);
    }
    // Taken before marker lines leave the text and the report joins it, as the hint at the end
    // depends on whether there was output before those steps.
    const bool stdoutBlank = IsBlankOutput(result.stdoutText);

    std::string workspaceReport;
    if (!request.workingDir.empty())
        workspaceReport = BuildWorkspaceChangeSection(result, before, request.workingDir);
    // Runs after the workspace pass, so a marker for a file already carded there just disappears
    // from the text. It precedes the size test, so removed lines do not count towards large
    // output.
    ExtractArtifactFileLines(result, request.workingDir, request.projectRoot);
    if (IsLargeOutput(result.stdoutText) || IsLargeOutput(result.stderrText)) {
        // One large stream is enough to pass both to the capture, under a shared stem with
        // "stdout" and "stderr" telling them apart.
        const std::string stem = MakeOutputFileStem(request.command, "powershell_output");
        CaptureLargeStreamOutput(result.artifacts, result.stdoutText, request.workingDir, stem, "stdout",
                                 result.stdoutCapped);
        CaptureLargeStreamOutput(result.artifacts, result.stderrText, request.workingDir, stem, "stderr",
                                 result.stderrCapped);
    }
    // After the capture, so the report never goes into a saved file.
    if (!workspaceReport.empty()) {
        // Puts an empty line between output and report: "ok" becomes "ok", a blank line, then the
        // report. With no output the report comes first.
        if (!result.stdoutText.empty()) {
            LineBreakOn(result.stdoutText);
            result.stdoutText += "\r\n";
        }
        result.stdoutText += workspaceReport;
    }

    if (result.exitCode == 0 && !result.timedOut && !result.cancelled) {
        // This hint is for a command that printed nothing and created nothing. The searched phrase
        // must stay in step with the wording of BuildWorkspaceChangeReport, or the hint stops
        // appearing whenever a report exists.
        if (stdoutBlank &&
            (workspaceReport.empty() || workspaceReport.find("no files were created") != std::string::npos))
            AppendHint(result.stdoutText, HintGetChildItemInclude(request.command));
        // Depends on the command text alone, so it can follow real output too; AppendHint drops an
        // empty hint.
        AppendHint(result.stdoutText, HintRecurseFileWildcard(request.command));
    }
}
