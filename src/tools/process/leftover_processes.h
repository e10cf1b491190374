// What a command left running in its job after the shell exited: the check the grace
// period repeats, the recognition of compiler helper processes, and the notes that tell
// the model what was stopped. Any thread (the runner's worker).
#pragma once

#include <string>

namespace cw_platform {
class ProcessJob;
}

enum class JobProcessState { None = 0, Running = 1, Unknown = 2 };

// Up to 8 notes "PID <id> <note>" joined by "; "; the count goes on past 8.
struct ProcessNoteList {
    std::string* report = nullptr;
    int count = 0;
    void Add(int processId, const std::string& note);
};

// The job's live processes other than its program. report and buildHelpersOnly may be
// null; both are cleared first when given. The process names are read only when wanted.
JobProcessState CheckJobLeftoverProcesses(const cw_platform::ProcessJob& job, std::string* report,
                                          bool* buildHelpersOnly);

// The MSVC helpers (vctip.exe, mspdbsrv.exe) under a drive path's VC\Tools\MSVC\<version>\bin.
// No path here has that form, so on this system it matches nothing.
bool IsCompilerHelperProcessPath(const std::string& path);

struct LeftoverCheck {
    bool backgroundStopped = false;
    bool buildHelpersOnly = false;
    std::string report;
};

// After the shell exited by itself: checks every stepMs for at most graceMs until nothing
// else runs, then makes the final check with the report. Does not close the job.
LeftoverCheck RunLeftoverGrace(const cw_platform::ProcessJob& job, int graceMs, int stepMs);

// The notes of the output assembly: sets buildHelpersCleaned and appends the build-helper
// note to standard output or the background warning to standard error.
void AppendLeftoverNotes(const LeftoverCheck& check, bool pipeStuck, int exitCode, std::string& stdoutText,
                         std::string& stderrText, bool& buildHelpersCleaned);
