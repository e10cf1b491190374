/*
 * Runs one Python job on a detached worker thread and posts its outcome to the owner. StartTool
 * claims the shared busy flag, copies what the job needs into a PythonJob and starts the worker;
 * StartPackageInstall checks the name first and then goes the same way. RunPythonJob turns the
 * tool name into a script, arguments, environment and inherited descriptors, tries the launchers
 * in order and collects what the run left behind. Refusals and notes for the user travel in
 * stderrText, so steps after the launch append to it.
 */
#include "tools/process/python_runner.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/process/cmd_runner.h"
#include "tools/process/helper_folders.h"
#include "tools/process/helper_scripts.h"
#include "tools/process/python_args.h"
#include "tools/process/python_launch.h"
#include "tools/process/python_run_outputs.h"
#include "tools/process/run_script.h"
#include "tools/process/script_connections.h"
#include "tools/process/workspace_paths.h"
#include "tools/process/workspace_scan.h"
#include "tools/tool_paths.h"

#include <wx/thread.h>

#include <algorithm>

namespace {

const int kDefaultTimeoutMs = 15000;
// The argument files a job made; each is removed when the job ends, whatever happened.
class ArgumentFiles {
public:
    ~ArgumentFiles() {
        for (const std::string& path : m_paths)
            cw_platform::RemoveFile(path);
    }
    // "@" and the path of a new argument file holding the payload; "" for an empty payload.
    // Never the payload itself: a helper reads a file named after a leading "@", so a payload
    // passed inline would let its text (the model's) pick the file.
    bool Pass(const std::string& kind, const std::string& payload, std::string& argument,
              std::string& error) {
        if (payload.empty()) {
            argument.clear();
            return true;
        }
        std::string path;
        if (!WriteHelperArgumentFile(kind, payload, path, error))
            return false;
        // Recorded only once the write has succeeded, so the destructor removes just the files
        // made here. A failed write leaves argument as it was.
        m_paths.push_back(path);
        argument = "@" + path;
        return true;
    }

private:
    std::vector<std::string> m_paths;
};

std::string StandardEcho(const std::string& tool, const std::string& args) {
    return args.empty() ? tool : tool + " " + args;
}

// The first line of a pdf_fill_form argument and the rest after its line feed.
void SplitFillFormArgs(const std::string& args, std::string& pdfPath, std::string& fields) {
    // Only the first line feed splits, so the field text may hold more of them. " /a/form.pdf
    // \r\nname=Ann\nage=5" gives the path "/a/form.pdf" and the fields "name=Ann\nage=5"; without
    // a line feed the whole text is the path and the fields are empty.
    const size_t lf = args.find('\n');
    std::string first = lf == std::string::npos ? args : args.substr(0, lf);
    fields = lf == std::string::npos ? std::string() : args.substr(lf + 1);
    // The carriage return of a CRLF line end sits before the line feed and would otherwise become
    // part of the file name.
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ' || first.back() == '\t'))
        first.pop_back();
    // A blank first line gives npos here; substr would throw on it, so it becomes an empty path.
    const size_t start = first.find_first_not_of(" \t");
    pdfPath = start == std::string::npos ? std::string() : first.substr(start);
}

// The tool's output folder argument, when it has one.
const char* OutputFolderOf(const std::string& tool) {
    // RunPythonJob adds this folder as the last argument. A tool without a row, such as
    // python_health, gets no folder argument at all.
    static const struct {
        const char* tool;
        const char* folder;
    } kFolders[] = {{"csv_report", "Documents"},   {"csv_to_xlsx", "Spreadsheets"},
                    {"xlsx_report", "Documents"},  {"xlsx_create_workbook", "Spreadsheets"},
                    {"pdf_extract_text", "PDFs"},  {"pdf_fill_form", "Filled Forms"},
                    {"docx_extract_text", "Word"}, {"zip_extract", "Extracted"}};
    for (const auto& row : kFolders)
        if (tool == row.tool)
            return row.folder;
    return nullptr;
}

// Goes by the fixed file name of each tool, keyed on result.toolName, which RunPythonJob sets
// first. It is called after any exit code; tools without a branch, such as zip_extract and
// python_health, add nothing.
void CollectHelperOutput(PythonRunResult& result) {
    const std::string& tool = result.toolName;
    if (tool == "csv_report")
        AddHelperOutputFile(result, "csv_report.md", "markdown", true);
    else if (tool == "xlsx_report")
        AddHelperOutputFile(result, "xlsx_report.md", "markdown", true);
    else if (tool == "csv_to_xlsx" || tool == "xlsx_create_workbook")
        AddHelperOutputFile(result, "workbook.xlsx", "xlsx", false);
    else if (tool == "pdf_extract_text")
        AddHelperOutputFile(result, "pdf_extracted_text.md", "markdown", true);
    else if (tool == "docx_extract_text")
        AddHelperOutputFile(result, "docx_extracted_text.md", "markdown", true);
    else if (tool == "pdf_fill_form")
        AddHelperOutputFile(result, "filled.pdf", "", false);
}

const char kUnconfirmedConnections[] =
    "[connections] The Connections this script's instruction file declares were not passed: the user has not "
    "confirmed them for the script and its instruction file as they are now. The next run asks the user "
    "again.";

// pip's refusal on a Python the system manages, passed on with the one way that works there.
void AddExternallyManagedHint(const std::string& name, PythonRunResult& result) {
    // Both streams are searched, but only after a failing exit, so an install that succeeded gets
    // no hint even if its output mentions the marker.
    if (result.exitCode == 0 ||
        (result.stderrText.find("externally-managed-environment") == std::string::npos &&
         result.stdoutText.find("externally-managed-environment") == std::string::npos))
        return;
    // The Debian name brings its own prefix, so a leading "python-" is dropped: "python-dateutil"
    // becomes "dateutil" and the hint ends in "python3-dateutil", while "requests" gives
    // "python3-requests".
    const std::string debian = name.rfind("python-", 0) == 0 ? name.substr(7) : name;
    if (!result.stderrText.empty() && result.stderrText.back() != '\n')
        result.stderrText += "\n";
    result.stderrText +=
        "[hint] This Python is managed by the system, so pip refuses to install into it. Debian "
        "ships most packages as python3-<name>; ask the user to install it with: sudo apt install "
        "python3-" +
        debian;
}

// Detached, so the object deletes itself after Entry returns and its pointer must not be used
// after a successful Run. The flags are shared and the owner is reached through the alive token,
// so a job may outlast the PythonRunner that started it.
class PythonWorkerThread : public wxThread {
public:
    PythonWorkerThread(wxEvtHandler* owner, PythonJob job, std::shared_ptr<std::atomic<bool>> cancel,
                       std::shared_ptr<std::atomic<bool>> busy, WeakAliveToken alive)
        : wxThread(wxTHREAD_DETACHED), m_owner(owner), m_job(std::move(job)), m_cancel(std::move(cancel)),
          m_busy(std::move(busy)), m_alive(std::move(alive)),
          m_inFlight(InFlightWorkRegistry::Instance().Take()) {}

protected:
    ExitCode Entry() override {
        PythonRunResult result;
        const double start = MonotonicSeconds();
        RunCatchingFailures(result, [&] { RunPythonJob(m_job, *m_cancel, result); });
        result.elapsedSeconds = MonotonicSeconds() - start;
        // Cleared before the event is posted, so a handler that starts the next job on receiving
        // this result finds the runner free.
        m_busy->store(false);
        auto* event = new wxCommandEvent(EVT_PYTHON_RUNNER_RESULT, 0);
        event->SetClientObject(new PythonRunResultClientData(std::move(result)));
        PostEventIfAlive(m_owner, m_alive, event);
        // Given up as the last step, so the in-flight guard is still held while the event is
        // posted.
        ReleaseInFlightAtThreadExit(std::move(m_inFlight));
        return nullptr;
    }

private:
    wxEvtHandler* m_owner;
    PythonJob m_job;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<std::atomic<bool>> m_busy;
    WeakAliveToken m_alive;
    InFlightWorkGuard m_inFlight;
};

// Answers without a worker but with the event type of a finished job, so the owner needs no second
// path. The busy flag is not touched and elapsedSeconds stays 0.
void PostImmediateResult(PythonRunner& runner, PythonRunResult result) {
    auto* event = new wxCommandEvent(EVT_PYTHON_RUNNER_RESULT, 0);
    event->SetClientObject(new PythonRunResultClientData(std::move(result)));
    PostEventIfAlive(runner.owner, runner.alive, event);
}

} // namespace

// The start calls use both flags without a null test, so the pointers passed here must be set.
PythonRunner::PythonRunner(wxEvtHandler* owner_, WeakAliveToken alive_,
                           std::shared_ptr<std::atomic<bool>> cancelFlag,
                           std::shared_ptr<std::atomic<bool>> busyFlag, const SecretsStore* secrets_)
    : owner(owner_), alive(std::move(alive_)), cancel(std::move(cancelFlag)), busy(std::move(busyFlag)),
      secrets(secrets_) {}

bool PythonRunner::StartTool(const std::string& toolName, const std::string& args,
                             const std::string& workingFolder, int timeoutMs, int fallbackTimeoutMs,
                             const std::string& projectRoot, const std::string& confirmedConnections,
                             std::shared_ptr<CheckedSource> source, std::vector<BesideModule> besideModules) {
    bool expected = false;
    // Test and claim are one atomic step, so of two calls at once just one goes on. After it the
    // flag must be given back: the worker does so when its job ends, the failed start below does
    // it itself.
    if (!busy->compare_exchange_strong(expected, true))
        return false;
    // Cleared after the claim, so a refused call cannot wipe the cancel of the running job, and
    // before the thread starts, so a cancel meant for this job is kept.
    cancel->store(false);

    PythonJob job;
    job.toolName = toolName;
    job.args = args;
    job.workingFolder = workingFolder;
    job.projectRoot = projectRoot;
    job.confirmedConnections = confirmedConnections;
    job.source = std::move(source);
    job.besideModules = std::move(besideModules);
    // Zero means not given: 0 and 300000 give 300000, 0 and 0 give 15000. A negative value passes
    // through here, and RunPythonJob replaces it with the default.
    const int effective = timeoutMs != 0 ? timeoutMs : fallbackTimeoutMs;
    job.timeoutMs = effective != 0 ? effective : kDefaultTimeoutMs;
    // Both lists are taken on the calling thread and stored in the job, so the worker never
    // reaches into the key store. Connection values go to python_run_script alone; the names to
    // hide go with every tool.
    if (secrets) {
        if (toolName == "python_run_script")
            job.connectionSnapshot = secrets->BuildEnvInjectionSnapshot();
        job.hiddenEnvironment = secrets->EnvReferenceNames();
    }

    auto* thread = new PythonWorkerThread(owner, std::move(job), cancel, busy, alive);
    if (thread->Run() == wxTHREAD_NO_ERROR)
        return true;
    // A detached wxThread deletes itself only after it has run, so one that failed to start is
    // deleted by hand. That also destroys the in-flight guard it took when it was built.
    delete thread;
    busy->store(false);
    auto* event = new wxCommandEvent(EVT_PYTHON_RUNNER_ERROR, 0);
    event->SetString("Failed to start Python worker thread.");
    PostEventIfAlive(owner, alive, event);
    return false;
}

bool PythonRunner::StartPackageInstall(const std::string& args, const std::string& workingFolder,
                                       int timeoutMs) {
    // An early look only, which keeps a refused name from being answered while another job runs.
    // The binding claim is the one in StartTool.
    if (busy->load())
        return false;
    std::string name, error;
    if (!NormalizeInstallPackageName(args, name, error)) {
        PythonRunResult result;
        result.toolName = result.displayName = result.command = "python_install_package";
        result.stderrText = error;
        result.exitCode = -1;
        PostImmediateResult(*this, std::move(result));
        return true;
    }
    // With timeoutMs 0 an install gets 300000 ms, five minutes, instead of the 15 second default.
    // The empty text is the project root, which the install branch does not use.
    return StartTool("python_install_package", name, workingFolder, timeoutMs, 300000, "");
}

namespace {

void AppendNoteLine(std::string& text, const std::string& line) {
    // Starts a new line only when needed: "a" and then "b" give "a\nb\n", and so do "a\n" and then
    // "b".
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    text += line + "\n";
}

} // namespace

BesideFiles::~BesideFiles() {
    for (const auto& entry : files)
        cw_platform::CloseDescriptor(entry.second);
}

void LoadApprovedBesideModules(const CheckedSource& script, const std::vector<BesideModule>& approved,
                               BesideFiles& out, std::string& notes) {
    if (approved.empty())
        return;
    // The modules are looked up again now, and the memory file is filled from this fresh lookup
    // once name and digest match, so the bytes that were compared are the bytes that get loaded.
    const std::vector<BesideModule> now = FindBesideModules(script);
    for (const BesideModule& module : approved) {
        const auto same = std::find_if(now.begin(), now.end(), [&](const BesideModule& m) {
            return m.name == module.name && m.digest == module.digest;
        });
        int error = 0;
        // No match and a memory file that could not be made both end below zero and get the same
        // note. The other modules are still tried.
        const int fd = same == now.end() ? -1 : cw_platform::CreateMemoryFileWith(same->source, error);
        if (fd < 0) {
            AppendNoteLine(notes, "[" + module.name +
                                      ".py beside the script is not what its card showed; it "
                                      "was not loaded]");
            continue;
        }
        // From here BesideFiles owns the descriptor and closes it, so out must live until the
        // child has been started.
        out.files.emplace_back(module.name, fd);
    }
}

// Each early return leaves exitCode at -1 and the reason in stderrText. The order matters: script
// and arguments come first, then the run folder, against which a source path is resolved, then the
// descriptors, whose numbers depend on what was opened.
void RunPythonJob(const PythonJob& job, const std::atomic<bool>& cancel, PythonRunResult& result) {
    result.toolName = result.displayName = result.command = job.toolName;
    result.exitCode = -1;
    const std::string& tool = job.toolName;
    const bool runScript = tool == "python_run_script";

    std::string scriptPath;
    std::vector<std::string> arguments;
    ScriptConnectionPlan connections;
    std::vector<std::pair<std::string, std::string>> passed;
    // Lives until this function returns, so the files are there while the child reads them and are
    // removed on every way out.
    ArgumentFiles argumentFiles;
    std::shared_ptr<CheckedSource> source = job.source; // the file the child reads as descriptor 3
    std::string sourcePath;                             // a document helper's source as named
    std::set<std::string> before;
    std::string error;
    BesideFiles besideFiles; // python_run_script: the approved modules beside it, as memory files
    std::string besideNotes;

    if (IsBuiltinHelperName(tool)) {
        if (!EnsureHelperScript(tool, scriptPath, error)) {
            result.stderrText = error;
            return;
        }
        if (tool == "xlsx_create_workbook") {
            std::string spec;
            if (!argumentFiles.Pass("xlsx_create_workbook_spec", job.args, spec, error)) {
                result.stderrText = error;
                return;
            }
            arguments.push_back(spec);
        } else if (tool == "pdf_fill_form") {
            std::string pdfPath, fields, passed;
            SplitFillFormArgs(job.args, pdfPath, fields);
            // The echo names the PDF only; the field values are left out of it.
            result.command = pdfPath.empty() ? "pdf_fill_form" : "pdf_fill_form " + pdfPath;
            if (!argumentFiles.Pass("pdf_fill_form_fields", fields, passed, error)) {
                result.stderrText = error;
                return;
            }
            // An empty field text is still passed, as an empty argument, so the output folder
            // added below stays third.
            arguments = {pdfPath, passed};
            sourcePath = pdfPath;
        } else if (tool != "python_health") {
            arguments.push_back(job.args);
            result.command = StandardEcho(tool, job.args);
            sourcePath = TrimWhitespace(job.args);
        }
        if (const char* folder = OutputFolderOf(tool))
            arguments.push_back(SharedSubfolder(job.workingFolder, folder));
    } else if (runScript) {
        std::string reference, displayName;
        ParsePythonRunScriptArgs(job.args, reference, arguments);
        // Python reads the file checked here (or the approved bytes handed in), and the
        // Connections fingerprint stands for its bytes.
        if (source) {
            displayName = PathLeafName(source->Path());
        } else if (std::string refusal =
                       OpenRunScript(reference, job.workingFolder, job.projectRoot, source, displayName);
                   !refusal.empty()) {
            // A refusal can come after the script was already named; the echo then shows that
            // name, otherwise it stays the tool name.
            if (!displayName.empty())
                result.command = BuildRunScriptEcho(displayName, arguments);
            result.stderrText = refusal;
            return;
        }
        scriptPath = source->Path();
        result.command = BuildRunScriptEcho(displayName, arguments);
        LoadApprovedBesideModules(*source, job.besideModules, besideFiles, besideNotes);
        connections =
            SelectScriptConnections(scriptPath, job.projectRoot, job.connectionSnapshot, source->Fd());
        // Variables are passed only when the plan worked out for the script now equals the
        // confirmed one; the first test keeps two empty strings from counting as a match.
        // Otherwise the script still runs, without them.
        if (!connections.fingerprint.empty() && connections.fingerprint == job.confirmedConnections) {
            passed = connections.variables;
            result.connectionNames = connections.connectionNames;
        }
    } else if (tool == "python_install_package") {
        std::string name;
        if (!NormalizeInstallPackageName(job.args, name, error)) {
            result.stderrText = error;
            return;
        }
        arguments.push_back(name);
        result.command = "python_install_package " + name;
    } else {
        result.stderrText = "Unknown built-in Python helper/script runner: " + tool;
        return;
    }

    PythonRunSettings settings;
    settings.timeoutMs = job.timeoutMs > 0 ? job.timeoutMs : kDefaultTimeoutMs;
    settings.cancel = &cancel;
    settings.runFolder = job.workingFolder;
    if (settings.runFolder.empty()) {
        // Made at start-up; made again here should it have been removed since.
        settings.runFolder = GetEffectiveWorkspaceFolder();
        CreateAppFolder(settings.runFolder);
    }
    settings.unsetEnv = job.hiddenEnvironment;
    if (IsBuiltinHelperName(tool) && tool != "python_health" && tool != "xlsx_create_workbook") {
        // The helper reads only the descriptor handed here; opened now when the executor did not.
        if (!source && !sourcePath.empty()) {
            // A relative path is resolved against the run folder, so this has to come after that
            // folder is settled.
            if (std::string refusal =
                    OpenCheckedSource(AbsoluteSourcePath(sourcePath, settings.runFolder), source);
                !refusal.empty()) {
                result.stderrText = refusal;
                return;
            }
        }
        // Set in both cases: "none" is what the helper gets when its argument named no path.
        settings.setEnv.emplace_back(kHelperSourceFdVariable, source ? "3" : "none");
    }
    // The child's descriptor 3 is the source; the modules beside a script follow from 4.
    std::vector<std::pair<std::string, int>> besideFds;
    if (source)
        settings.inheritFds = {source->Fd()};
    for (const auto& [name, fd] : besideFiles.files) {
        // The number is read off before the push: with the source in place the first module sees
        // size 1 and gets 4, the second sees 2 and gets 5. Reordering the pushes would tie names
        // to the wrong files.
        besideFds.emplace_back(name, 3 + int(settings.inheritFds.size()));
        settings.inheritFds.push_back(fd);
    }
    if (runScript) {
        settings.setEnv.insert(settings.setEnv.end(), passed.begin(), passed.end());
        // Must be taken before the launch, since the report after the run compares the workspace
        // with it.
        before = CollectWorkspaceFileSet(job.workingFolder, job.projectRoot);
    }

    const std::vector<PythonLaunchCandidate> candidates =
        tool == "python_install_package" ? BuildPipInstallCandidates(arguments.empty() ? "" : arguments[0])
        : runScript ? BuildPythonDescriptorScriptCandidates(scriptPath, 3, besideFds, arguments)
                    : BuildPythonScriptCandidates(scriptPath, arguments);
    std::string launchLog;
    bool ran = false;
    for (const PythonLaunchCandidate& candidate : candidates) {
        // Each launcher fills its own copy, so whatever a failed start wrote there is dropped;
        // only launchLog carries over, to be shown when none started. A true return ends the loop
        // even when exitCode is not zero.
        PythonRunResult attempt = result;
        attempt.launcher = candidate.name;
        if (!RunPythonProcess(candidate, settings, attempt, launchLog))
            continue;
        result = std::move(attempt);
        ran = true;
        break;
    }
    if (!ran) {
        result.stderrText = "Could not start Python. Tried python3 and python.\n" + launchLog;
        result.exitCode = -1;
        return;
    }

    if (runScript) {
        // The notes already end in a line feed and AppendNoteLine adds another, so the last one is
        // cut to avoid a blank line.
        if (!besideNotes.empty())
            AppendNoteLine(result.stderrText, besideNotes.substr(0, besideNotes.size() - 1));
        if (!connections.fingerprint.empty() && passed.empty()) {
            if (!result.stderrText.empty() && result.stderrText.back() != '\n')
                result.stderrText += "\n";
            result.stderrText += kUnconfirmedConnections;
        }
        // A run that was stopped by the time limit or a cancel says nothing about its arguments or
        // Connections, so these explanations are kept for failures of its own.
        if (result.exitCode != 0 && !result.timedOut && !result.cancelled) {
            AppendRunScriptArgumentHint(arguments, result.stderrText);
            ExplainMissingConnections(scriptPath, connections, job.connectionSnapshot, passed, result,
                                      source ? source->Fd() : -1);
        }
        // Artifacts the script marked come first; the comparison with the earlier file set is made
        // only when CollectMarkedArtifacts returns false. A failed, timed-out or cancelled run
        // gets neither.
        if (result.exitCode == 0 && !result.timedOut && !result.cancelled &&
            !CollectMarkedArtifacts(result, job.workingFolder, job.projectRoot))
            AppendPythonWorkspaceReport(result, before, job.workingFolder, job.projectRoot);
        // Comes last, so the result it works on already holds the notes and the report added
        // above.
        CapturePythonRunOutputs(result, job.workingFolder);
    } else if (tool == "python_install_package") {
        AddExternallyManagedHint(arguments.empty() ? std::string() : arguments[0], result);
    } else {
        CollectHelperOutput(result);
    }
}
