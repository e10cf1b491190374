// The Python runner: one Python job at a time per window (a document helper, a user
// script or a package install), run on a detached worker thread, its PythonRunResult posted
// to the window as EVT_PYTHON_RUNNER_RESULT. The worker picks the script and arguments per
// tool, starts Python through the first launcher that starts, and collects the output
// files, the workspace report and the large-output files.
//
// Start calls: GUI thread. The cancel flag may be set from any thread; the worker notices
// within one 100 ms wait step.
#pragma once

#include "app/post_event.h"
#include "connections/secrets_store.h"
#include "tools/process/beside_module.h"
#include "tools/process/checked_source.h"
#include "tools/process/python_run_result.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class PythonRunner {
public:
    PythonRunner() = default;
    // secrets: the key store whose connections scripts may receive and whose environment
    // references are kept from every child; may be null.
    PythonRunner(wxEvtHandler* owner, WeakAliveToken alive, std::shared_ptr<std::atomic<bool>> cancelFlag,
                 std::shared_ptr<std::atomic<bool>> busyFlag, const SecretsStore* secrets = nullptr);

    // False when a job runs or no worker could be started (then EVT_PYTHON_RUNNER_ERROR is
    // posted too). True: exactly one EVT_PYTHON_RUNNER_RESULT follows while the owner lives.
    // The time-out is timeoutMs, else fallbackTimeoutMs, else 15000 ms.
    // confirmedConnections: the Connections plan the user confirmed for a python_run_script
    // call; the script receives its keys only when the plan it meets at run time is that one.
    // source: a document helper's source as the executor opened and checked it, or the bytes
    // of the script a python_run_script approval covers (null: the worker resolves, opens and
    // checks it itself). besideModules: the modules beside a python_run_script script that its
    // card showed; the script may import those (with those bytes) and nothing else from there.
    bool StartTool(const std::string& toolName, const std::string& args, const std::string& workingFolder,
                   int timeoutMs, int fallbackTimeoutMs, const std::string& projectRoot,
                   const std::string& confirmedConnections = std::string(),
                   std::shared_ptr<CheckedSource> source = nullptr,
                   std::vector<BesideModule> besideModules = {});
    // pip install of one plain package name. A refused name is answered at once with a
    // result event (and true) without a job.
    bool StartPackageInstall(const std::string& args, const std::string& workingFolder, int timeoutMs);

    wxEvtHandler* owner = nullptr;
    WeakAliveToken alive;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    const SecretsStore* secrets = nullptr;
};

// One job as the worker runs it.
struct PythonJob {
    std::string toolName;
    std::string args;
    std::string workingFolder;
    std::string projectRoot;
    int timeoutMs = 15000;
    std::vector<SecretsStore::InjectedEnvVar> connectionSnapshot; // python_run_script only
    std::string confirmedConnections;                             // the plan the user confirmed
    std::vector<std::string> hiddenEnvironment; // variables removed from the child's environment
    std::shared_ptr<CheckedSource> source;      // the checked source or script, if opened
    std::vector<BesideModule> besideModules;    // python_run_script: what it may import from beside it
};

// The approved modules beside a script, each as a memory file the child inherits. Owns them.
struct BesideFiles {
    BesideFiles() = default;
    BesideFiles(const BesideFiles&) = delete;
    BesideFiles& operator=(const BesideFiles&) = delete;
    ~BesideFiles();
    std::vector<std::pair<std::string, int>> files; // module name, descriptor
};
// Each module of approved that is still beside script with the same bytes (and that its source
// still imports by name), copied into a memory file; a note in notes for each that is not.
void LoadApprovedBesideModules(const CheckedSource& script, const std::vector<BesideModule>& approved,
                               BesideFiles& out, std::string& notes);

// The whole job (blocking): dispatch, launch, the tool's own steps and the large-output
// capture. Fills everything of result but elapsedSeconds.
void RunPythonJob(const PythonJob& job, const std::atomic<bool>& cancel, PythonRunResult& result);
