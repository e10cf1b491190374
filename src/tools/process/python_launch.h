// Starting Python for one job of the Python runner and running it to its end: the launch
// candidates (python3, then python, from PATH, as argument vectors), the run in a job that
// takes every process of the script down with it, the wait with cancel and time-out, the
// drain of the pipes and the clean-up of the output. Blocking; the runner's worker thread.
#pragma once

#include "tools/process/python_run_result.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

struct PythonLaunchCandidate {
    std::string name;              // as shown in results and messages
    std::vector<std::string> argv; // argv[0] is looked up on PATH
};

// python3, then python, each followed by tail: the one launcher table of the runner, the
// syntax check and the py session. Every tail starts Python without the working folder or the
// script's folder first on sys.path (-P, or -I where no variable of the environment is
// needed): files there are the model's to write, and one named like a module of the standard
// library would run in its place.
std::vector<PythonLaunchCandidate> BuildPythonCandidates(const std::vector<std::string>& tail);
// python3 and python with " -P -X utf8 -B -u " before the script and its arguments.
std::vector<PythonLaunchCandidate> BuildPythonScriptCandidates(const std::string& scriptPath,
                                                               const std::vector<std::string>& args);
// The same for a script handed to Python as the child's descriptor scriptFd (the file the runner
// opened and checked): a short bootstrap reads and runs it as __main__, with sys.argv[0],
// __file__ and tracebacks as for the script run by name, and never opens the name. Neither the
// working folder nor the script's folder is on sys.path: a module beside the script loads only
// when named in besideModules (module name, the child's descriptor of its bytes), from those
// bytes, and only when nothing else supplies that name.
std::vector<PythonLaunchCandidate>
BuildPythonDescriptorScriptCandidates(const std::string& scriptPath, int scriptFd,
                                      const std::vector<std::pair<std::string, int>>& besideModules,
                                      const std::vector<std::string>& args);
// python3 and python with " -P -X utf8 -B -m pip install --user --disable-pip-version-check ".
std::vector<PythonLaunchCandidate> BuildPipInstallCandidates(const std::string& packageName);

// Quotes one argument so that the Windows argument rules (and anyone reading a shown or
// logged command line) read it back unchanged: backslashes before a quote or the end are
// doubled, a quote is escaped, the whole is between double quotes. Children here are
// started from argument vectors; this serves only the command lines shown or logged.
std::string QuoteCommandLineArgument(const std::string& arg);

// The length in UTF-16 code units of the candidate as one command line with every
// argument quoted: the bound that keeps each argument well under the system's limit.
size_t CandidateCommandLineLength(const PythonLaunchCandidate& candidate);
constexpr size_t kMaxPythonCommandLine = 32766;

struct PythonRunSettings {
    int timeoutMs = 15000;
    const std::atomic<bool>* cancel = nullptr;
    std::string runFolder;                                   // empty: ours
    std::vector<std::pair<std::string, std::string>> setEnv; // each replaces only its exact name
    std::vector<std::string> unsetEnv;
    std::vector<int> inheritFds; // handed to the child as 3, 4, ...
};

// Runs one candidate. False when this launcher could not be started (one line written to
// launchLog, result untouched); true when the job is over, whatever happened in it.
bool RunPythonProcess(const PythonLaunchCandidate& candidate, const PythonRunSettings& settings,
                      PythonRunResult& result, std::string& launchLog);
