/*
 * Turns the script reference given to python_run_script into an opened source that may be run, and
 * builds the texts shown around a run. The reference is sorted by its form (lane prefix, path or
 * bare name); the resolver for that form checks the name, refuses built-in helpers and yields a
 * path and a display name, or an error. The path then passes the secret-file check, is opened, and
 * its text is judged through the opened descriptor. An approved run repeats these steps, compares
 * file identity and digest, and goes on with an in-memory copy. No state is kept between calls,
 * and the checks that return a string report success as an empty one.
 */
#include "tools/process/run_script.h"

#include "app/sha256.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/python_source_coding.h"
#include "tools/files/python_source_reading.h"
#include "tools/files/secret_files.h"
#include "tools/process/checked_source.h"
#include "tools/process/helper_folders.h"
#include "tools/process/python_args.h"
#include "tools/process/runner_text.h"
#include "tools/process/workspace_paths.h"
#include "tools/project_paths.h"
#include "tools/tool_paths.h"

#include <algorithm>

namespace {

// The lane refusal with its advice.
const char kLaneRefusal[] =
    "python_run_script only runs .py files from the conversation Scripts folder, the "
    "active project Workflows folder, or the Coralwing Skills folder. Use the bare "
    "filename (e.g. report.py), or pin a lane with Scripts\\name.py, Workflows\\name.py "
    "(active project), or Skills\\name.py.";

// The result includes the dot: "Report.PY" gives ".py", "a.tar.py" also ".py", and a name without
// a dot gives an empty string. Given a whole path, a dot in a folder counts too: "my.dir/job"
// gives ".dir/job", which no caller takes for ".py".
std::string LowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : ToLowerAscii(name.substr(dot));
}

// A name passes when MakeSafeFileName would leave it unchanged, so an unsuitable name is refused
// and never silently renamed. The empty name is ruled out first, because with the empty fallback
// it could compare equal to its own cleaned form.
bool IsSafeName(const std::string& name) {
    return !name.empty() && MakeSafeFileName(name, "") == name;
}

// Ends with a full stop, so that ResolveBareForm can append a further sentence to it.
std::string ReservedMessage(const std::string& name) {
    return "Reserved Python helper filename: " + name +
           ". Built-in helpers are run through their tool names, not through python_run_script.";
}

// Returns false in every case, so that a resolver can set the message and leave in one statement.
bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// The extension rule of the lane forms: a name with a "." must end in ".py"; one without gets
// it. False with message when the extension is another.
bool CheckLaneExtension(std::string& rest, std::string& fileName, const char* message, std::string& error) {
    // Any dot counts as the start of an extension: "report.v2" is refused, not completed to
    // "report.v2.py", while "report" becomes "report.py".
    if (fileName.find('.') != std::string::npos) {
        if (LowerExtension(fileName) != ".py")
            return Fail(error, message);
        return true;
    }
    // fileName is the tail of rest, so both get the suffix and stay in step: "sub\job" with "job"
    // becomes "sub\job.py" with "job.py". The Workflows lookup uses rest, the other lanes use
    // fileName.
    rest += ".py";
    fileName += ".py";
    return true;
}

// rest0 is what followed the lane prefix, with its separators already turned to "\". Subfolders
// are allowed here: the name checks look at the last component, while the lookup gets the whole of
// rest.
bool ResolveWorkflowsForm(const std::string& rest0, const std::string& projectRoot, std::string& scriptPath,
                          std::string& displayName, std::string& error) {
    if (projectRoot.empty())
        return Fail(error, "python_run_script Workflows\\... paths require an active project.");
    std::string rest = TrimWhitespace(rest0);
    if (rest.empty())
        return Fail(error, "python_run_script Workflows\\... path must include a script filename.");
    if (rest.find(':') != std::string::npos)
        return Fail(
            error,
            "python_run_script Workflows\\... does not accept drive-letter paths. Use "
            "Workflows\\<script>.py, Workflows\\<folder>\\<script>.py, or the script's absolute path.");
    // "a\b\job" gives "job"; "a\" gives an empty name, which is refused below before the extension
    // step could turn it into ".py".
    const size_t sep = rest.find_last_of("\\/");
    std::string fileName = sep == std::string::npos ? rest : rest.substr(sep + 1);
    if (fileName.empty())
        return Fail(error, "python_run_script Workflows\\... path must end in a script filename.");
    if (!CheckLaneExtension(rest, fileName,
                            "python_run_script Workflows\\... paths must point to a .py file.", error))
        return false;
    if (!IsSafeName(fileName))
        return Fail(error, "Unsafe Python workflow script filename: " + QuotedInput(fileName));
    if (IsBuiltinHelperScript(fileName))
        return Fail(error, ReservedMessage(fileName));
    ProjectWorkflowInfo info;
    std::string reason;
    // The lookup's own reason is preferred; the general "not found" text stands in only when it
    // gives none.
    if (!ProjectPaths::ResolveProjectWorkflowScript(projectRoot, rest, info, reason))
        return Fail(error, reason.empty() ? "Python project workflow script not found: " + QuotedInput(rest) : reason);
    scriptPath = info.path;
    displayName = info.name;
    return true;
}

// Unlike the Workflows form, the lookup is done by file name alone. A folder in the reference
// serves afterwards as a condition on the path that was found.
bool ResolveSkillsForm(const std::string& rest0, std::string& scriptPath, std::string& displayName,
                       std::string& error) {
    std::string rest = TrimWhitespace(rest0);
    if (rest.empty())
        return Fail(error, "python_run_script Skills\\... path must include a script filename.");
    if (rest.find(':') != std::string::npos)
        return Fail(error,
                    "python_run_script Skills\\... does not accept drive-letter paths. Use "
                    "Skills\\<skill>\\<script>.py, Skills\\<script>.py, or the script's absolute path.");
    std::string folder;
    std::string fileName = rest;
    // For "pdf\merge" the folder is "pdf" and the file name "merge"; without a separator the
    // folder stays empty and the later folder check is skipped. "\merge.py" and "pdf\" are refused
    // here, since one of the two parts is missing.
    const size_t first = rest.find('\\');
    if (first != std::string::npos) {
        folder = rest.substr(0, first);
        fileName = rest.substr(rest.rfind('\\') + 1);
        if (folder.empty() || TrimWhitespace(fileName).empty())
            return Fail(error, "python_run_script Skills\\... path must end in a script filename, e.g. "
                               "Skills\\<skill>\\<script>.py.");
    }
    if (!CheckLaneExtension(rest, fileName, "python_run_script Skills\\... paths must point to a .py file.",
                            error))
        return false;
    if (!IsSafeName(fileName))
        return Fail(error, "Unsafe Python skill script filename: " + QuotedInput(fileName));
    if (IsBuiltinHelperScript(fileName))
        return Fail(error, ReservedMessage(fileName));
    ProjectWorkflowInfo info;
    std::string reason;
    if (!ProjectPaths::ResolveSkillScript(fileName, info, reason))
        return Fail(error, reason.empty() ? "Python skill script not found: " + QuotedInput(fileName) : reason);
    if (!folder.empty()) {
        // Names are case-sensitive here: the Skill folder must match exactly.
        std::string found = info.path;
        std::replace(found.begin(), found.end(), '\\', '/');
        // The slashes on both sides make the folder match as a whole component: "/pdf/" is not
        // found in "/pdf-tools/merge.py". The separators of the found path were made uniform just
        // before for this comparison.
        if (found.find("/" + folder + "/") == std::string::npos)
            return Fail(error, "Skill script " + QuotedInput(fileName) + " resolved outside the requested Skills\\" +
                                   folder + "\\ folder (found: " + info.path +
                                   "). Use the bare form Skills\\" + fileName +
                                   " or the script's absolute path.");
    }
    scriptPath = info.path;
    displayName = info.name;
    return true;
}

// This lane needs no lookup: the checked name is joined to the conversation's Scripts folder and
// must exist there. It does not fall back to the other lanes, as the bare form does.
bool ResolveScriptsForm(const std::string& rest0, const std::string& workingFolder, std::string& scriptPath,
                        std::string& displayName, std::string& error) {
    std::string rest = TrimWhitespace(rest0);
    if (rest.empty())
        return Fail(error, "python_run_script Scripts\\... path must include a script filename.");
    // ResolveScriptReference has already turned "/" into "\", so this test covers both separators.
    if (rest.find('\\') != std::string::npos || rest.find(':') != std::string::npos)
        return Fail(
            error,
            "python_run_script Scripts\\... takes one filename (Scripts\\<script>.py) \xE2\x80\x94 the "
            "conversation Scripts folder is flat. For a script elsewhere on disk, pass its absolute "
            "path.");
    std::string fileName = rest;
    if (!CheckLaneExtension(rest, fileName, "python_run_script Scripts\\... paths must point to a .py file.",
                            error))
        return false;
    if (!IsSafeName(fileName))
        return Fail(error, "Unsafe Python script filename: " + QuotedInput(fileName));
    if (IsBuiltinHelperScript(fileName))
        return Fail(error, ReservedMessage(fileName));
    const std::string lane = SharedSubfolder(workingFolder, "Scripts");
    if (lane.empty())
        return Fail(error, "Conversation Scripts folder could not be resolved.");
    const std::string path = JoinPath(lane, fileName);
    if (!IsExistingFile(path))
        return Fail(error, "Python script not found in the conversation Scripts folder: " + QuotedInput(fileName));
    scriptPath = path;
    displayName = fileName;
    return true;
}

// Accepts a path when it lies inside one of the three lanes. The extension must be written out
// here; ".py" is not added as it is in the lane and bare forms.
bool ResolvePathForm(const std::string& reference, const std::string& workingFolder,
                     const std::string& projectRoot, std::string& scriptPath, std::string& displayName,
                     std::string& error) {
    if (LowerExtension(reference) != ".py")
        return Fail(error, "python_run_script path arguments must point to a .py file.");
    // The path is resolved with "/" as separator, so "out\job.py" goes in as "out/job.py". The
    // untouched reference is kept for the error message.
    std::string slashed = reference;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string path = ResolveToolPath(slashed, workingFolder);
    if (path.empty())
        return Fail(error, "Could not resolve Python script path: " + QuotedInput(reference));
    const std::string fileName = PathLeafName(path);
    if (!IsSafeName(fileName))
        return Fail(error, "Unsafe Python script filename in path: " + QuotedInput(fileName));
    if (IsBuiltinHelperScript(fileName))
        return Fail(error, ReservedMessage(fileName));
    // An entry may be empty, as the Workflows one is without an active project. The loop skips
    // those, so that an empty root is never compared with the path.
    const std::string lanes[] = {SharedSubfolder(workingFolder, "Scripts"),
                                 projectRoot.empty() ? std::string()
                                                     : ProjectPaths::GetWorkflowsFolder(projectRoot),
                                 ProjectPaths::GetSkillsFolder()};
    for (const std::string& lane : lanes) {
        if (lane.empty() || !IsPathInsideRoot(path, lane))
            continue;
        // The first lane that contains the path settles the outcome: when the file is missing
        // there, the later lanes are not tried.
        if (!IsExistingFile(path))
            return Fail(error, "Python script not found at: " + QuotedInput(path));
        scriptPath = path;
        displayName = fileName;
        return true;
    }
    // From here on the path is in no lane and is refused either way. This branch only picks the
    // more helpful message for a file that exists in the Workspace; a missing one gets the general
    // lane advice.
    if (!workingFolder.empty() && IsPathInsideRoot(path, workingFolder) && IsExistingFile(path))
        return Fail(error,
                    "Python script exists in the conversation Workspace, but python_run_script does not run "
                    "Workspace files created by write/overwrite_file. Recreate the runnable script with "
                    "python_create_script, then run python_run_script with that script filename. Workspace "
                    "path: " +
                        path);
    return Fail(error, kLaneRefusal);
}

// Searches Scripts, then the project's Workflows, then Skills, and takes the first hit. A script
// in the conversation's folder therefore hides one of the same name in the other two, and changing
// the order would change which script runs.
bool ResolveBareForm(const std::string& reference, const std::string& workingFolder,
                     const std::string& projectRoot, std::string& scriptPath, std::string& displayName,
                     std::string& error) {
    std::string name = reference;
    if (name.find('.') != std::string::npos) {
        if (LowerExtension(name) != ".py")
            return Fail(error, kLaneRefusal);
    } else {
        name += ".py";
    }
    if (!IsSafeName(name))
        return Fail(error, "Unsafe Python script filename: " + QuotedInput(name));
    if (IsBuiltinHelperScript(name))
        return Fail(error, ReservedMessage(name) + " Use a project-specific filename such as custom_" + name +
                               " for user scripts.");
    const std::string lane = SharedSubfolder(workingFolder, "Scripts");
    // Stays empty when the Scripts folder cannot be resolved; the not-found messages below then
    // end with an empty path.
    const std::string lanePath = lane.empty() ? std::string() : JoinPath(lane, name);
    if (!lanePath.empty() && IsExistingFile(lanePath)) {
        scriptPath = lanePath;
        displayName = name;
        return true;
    }
    // A miss in one lane is not yet an error, so the reasons are dropped and one message covering
    // all lanes is built at the end. Skills is asked only when there is no project or its
    // Workflows had no match.
    ProjectWorkflowInfo info;
    std::string ignored;
    if ((!projectRoot.empty() &&
         ProjectPaths::ResolveProjectWorkflowScript(projectRoot, name, info, ignored)) ||
        ProjectPaths::ResolveSkillScript(name, info, ignored)) {
        scriptPath = info.path;
        displayName = info.name;
        return true;
    }
    // A Workspace file is looked for just to explain the refusal; finding it does not make it
    // runnable.
    const std::string workspacePath = workingFolder.empty() ? std::string() : JoinPath(workingFolder, name);
    if (!workspacePath.empty() && IsExistingFile(workspacePath))
        return Fail(error,
                    "Python script not found in runnable script lanes. A file named " + QuotedInput(name) +
                        " exists in the conversation Workspace, but python_run_script does not run Workspace "
                        "files created by write/overwrite_file. Recreate the runnable script with "
                        "python_create_script " +
                        name + ", then run python_run_script with that filename. Workspace path: " +
                        workspacePath + ". Conversation Scripts path checked: " + lanePath);
    return Fail(error,
                "Python script not found in this conversation's Scripts folder, the active project Workflows "
                "folder, or the Coralwing Skills folder. Conversation Scripts path checked: " +
                    lanePath);
}

// The lane prefixes are tested before the search for separators, since every lane form contains
// one and would otherwise be read as a path. An absolute path such as "/home/u/Scripts/a.py" does
// not begin with a prefix and so reaches the path form.
bool ResolveScriptReference(const std::string& reference, const std::string& workingFolder,
                            const std::string& projectRoot, std::string& scriptPath, std::string& displayName,
                            std::string& error) {
    std::string ref = TrimWhitespace(reference);
    if (ref.empty())
        return Fail(error, "python_run_script requires a script filename or script path.");
    // A model writes lanes with either separator; the lane forms are read with "\".
    std::string lane = ref;
    std::replace(lane.begin(), lane.end(), '/', '\\');
    // The lowercase copy serves for the prefix tests only; the remainder is cut from lane, which
    // keeps the case of the name. "Scripts/Report" matches "scripts\", loses 8 characters and goes
    // on as "Report". Each substr offset is the length of its prefix and must change with it.
    const std::string lower = ToLowerAscii(lane);
    if (lower.rfind("workflows\\", 0) == 0)
        return ResolveWorkflowsForm(lane.substr(10), projectRoot, scriptPath, displayName, error);
    if (lower.rfind("project\\workflows\\", 0) == 0)
        return ResolveWorkflowsForm(lane.substr(18), projectRoot, scriptPath, displayName, error);
    if (lower.rfind("skills\\", 0) == 0)
        return ResolveSkillsForm(lane.substr(7), scriptPath, displayName, error);
    if (lower.rfind("scripts\\", 0) == 0)
        return ResolveScriptsForm(lane.substr(8), workingFolder, scriptPath, displayName, error);
    // The path and bare forms get ref, with the separators as they were written. A colon also
    // leads to the path form.
    if (ref.find_first_of("/\\:") != std::string::npos)
        return ResolvePathForm(ref, workingFolder, projectRoot, scriptPath, displayName, error);
    return ResolveBareForm(ref, workingFolder, projectRoot, scriptPath, displayName, error);
}

} // namespace

bool ResolvePythonRunScript(const std::string& reference, const std::string& workingFolder,
                            const std::string& projectRoot, std::string& scriptPath, std::string& displayName,
                            std::string& error) {
    if (!ResolveScriptReference(reference, workingFolder, projectRoot, scriptPath, displayName, error))
        return false;
    // Python shows the lines it cannot parse: a script that is a link to a secret is not run.
    if (std::string refusal = ReadRefusalForPath(scriptPath); !refusal.empty()) {
        // On this refusal the path is already filled in, so it is emptied to leave the caller
        // nothing to open. displayName keeps its value.
        scriptPath.clear();
        return Fail(error, refusal);
    }
    return true;
}

// An empty result means there is no objection. chipOut may be null; it is written only once the
// text has been read, so a caller that uses it must set it beforehand.
std::string RunScriptCodingRefusal(const CheckedSource& source, const char** chipOut) {
    std::string text;
    if (std::string error = ReadCheckedSourceText(source, text); !error.empty())
        return error;
    const char* chip = nullptr;
    std::string refusal = PythonShownSourceRefusal(text, chip);
    if (chipOut)
        *chipOut = chip;
    return refusal;
}

// Collects the modules the script imports that exist as name.py in its own folder: "import
// helpers" leads to helpers.py beside it. Names with no such file are passed over, as are files
// that cannot be read or whose text is refused. The imports of the modules found are not followed.
// An unreadable script gives an empty list.
std::vector<BesideModule> FindBesideModules(const CheckedSource& script) {
    std::vector<BesideModule> modules;
    std::string text;
    if (!ReadCheckedSourceText(script, text).empty())
        return modules;
    const std::string folder = ParentDirectory(script.Path());
    for (const std::string& name : PythonImportedModuleNames(text)) {
        std::shared_ptr<CheckedSource> file;
        if (!OpenCheckedSource(JoinPath(folder, name + ".py"), file, false).empty() || !file)
            continue;
        BesideModule module;
        module.name = name;
        const char* chip = nullptr;
        if (!ReadCheckedSourceText(*file, module.source).empty() ||
            !PythonShownSourceRefusal(module.source, chip).empty())
            continue;
        // The digest is taken from the text already held, not from a second read of the file, so
        // source and digest describe the same bytes even if the file changes meanwhile.
        module.digest = Sha256Hex(module.source);
        modules.push_back(std::move(module));
    }
    return modules;
}

// Reads until ReadAt returns 0, so short reads do no harm. After an error text may hold the part
// read so far and must not be used.
std::string ReadCheckedSourceText(const CheckedSource& source, std::string& text) {
    text.clear();
    char buffer[65536];
    int error = 0;
    for (;;) {
        // The offset is the amount collected so far. A file of 100000 bytes can come as 65536
        // bytes from offset 0, then 34464 from offset 65536, then 0 at the end.
        const long long n = cw_platform::ReadAt(source.Fd(), buffer, sizeof buffer, text.size(), error);
        if (n < 0)
            return "Could not read the Python script: " + cw_platform::ErrorText(error);
        // The size is tested before appending, so text never grows past the limit; a script of
        // exactly the limit is accepted. The shift by 20 turns bytes into MiB for the message.
        if (n == 0)
            return {};
        // Every line is checked before Python reads it: a longer script is not taken.
        if (text.size() + size_t(n) > kMaxApprovedScriptBytes)
            return "The Python script is larger than " + std::to_string(kMaxApprovedScriptBytes >> 20) +
                   " MiB; it was not run.";
        text.append(buffer, size_t(n));
    }
}

// On success the result is empty and source is set; on every refusal source is null.
std::string OpenRunScript(const std::string& reference, const std::string& workingFolder,
                          const std::string& projectRoot, std::shared_ptr<CheckedSource>& source,
                          std::string& displayName) {
    source.reset();
    std::string scriptPath, error;
    if (!ResolvePythonRunScript(reference, workingFolder, projectRoot, scriptPath, displayName, error))
        return error;
    // A null source without a refusal is a failure as well, and gets a message of its own, so that
    // the dereference below always has an object.
    if (std::string refusal = OpenCheckedSource(scriptPath, source); !refusal.empty() || !source) {
        source.reset();
        return !refusal.empty() ? refusal : "Python script is not a regular file: " + displayName;
    }
    // Judges the text through the descriptor just opened, not by opening the path again, so the
    // check applies to the file that is handed out.
    if (std::string refusal = RunScriptCodingRefusal(*source); !refusal.empty()) {
        source.reset();
        return refusal;
    }
    return {};
}

// Opens the script again at run time and returns it only if it is still the one that was approved.
// Every failure gives null with no reason, and an empty digest counts as no approval.
std::shared_ptr<CheckedSource> OpenApprovedRunScript(const std::string& reference,
                                                     const std::string& workingFolder,
                                                     const std::string& projectRoot,
                                                     const ApprovedScript& approved) {
    if (approved.digest.empty())
        return nullptr;
    std::shared_ptr<CheckedSource> source;
    std::string displayName;
    if (!OpenRunScript(reference, workingFolder, projectRoot, source, displayName).empty())
        return nullptr;
    cw_platform::FileStatus status;
    int error = 0;
    // Device and inode show whether the path still leads to the same file. One replaced by another
    // file with equal content fails here, although its digest would match.
    if (!cw_platform::StatDescriptor(source->Fd(), status, error) || status.device != approved.device ||
        status.inode != approved.inode)
        return nullptr;
    std::string bytes;
    // Catches a file edited in place, which keeps its inode. The bytes hashed here are the same
    // ones written to the memory file below, so nothing can change between check and copy.
    if (!cw_platform::ReadWholeFileAt(source->Fd(), kMaxApprovedScriptBytes, bytes) ||
        Sha256Hex(bytes) != approved.digest)
        return nullptr;
    // Python reads these very bytes, whatever is written into the file from now on.
    const int copy = cw_platform::CreateMemoryFileWith(bytes, error);
    if (copy < 0)
        return nullptr;
    // The copy goes with the script's original path, since FindBesideModules derives the module
    // folder from Path().
    return std::make_shared<CheckedSource>(copy, source->Path());
}

// An empty result means only that nothing was found to refuse: it is also returned when the
// reference does not resolve or the file does not open. ResolveScriptReference is called directly
// to keep a failed lookup, which is passed over here, apart from a secret-file refusal, which is
// returned.
std::string RunScriptReadRefusal(const std::string& reference, const std::string& workingFolder,
                                 const std::string& projectRoot, const char** chip) {
    std::string scriptPath, displayName, error;
    if (!ResolveScriptReference(reference, workingFolder, projectRoot, scriptPath, displayName, error))
        return {};
    if (std::string refusal = ReadRefusalForPath(scriptPath); !refusal.empty())
        return refusal;
    // Python must read the script as a card or an editor shows it: refused before any card.
    std::shared_ptr<CheckedSource> source;
    if (!OpenCheckedSource(scriptPath, source, false).empty() || !source)
        return {}; // the run itself says what is wrong
    return RunScriptCodingRefusal(*source, chip);
}

// Looks for a flag and its value written on one line: with the tokens "in.csv" and "--out a.csv"
// the second is quoted in the hint. A lone "-" and tokens not starting with "-" are ignored, so
// plain values may contain spaces.
void AppendRunScriptArgumentHint(const std::vector<std::string>& tokens, std::string& stderrText) {
    for (const std::string& token : tokens) {
        if (token.size() <= 1 || token[0] != '-' || token.find_first_of(" \t") == std::string::npos)
            continue;
        // Puts the hint on a line of its own when the script's output does not end with a line
        // break.
        if (!stderrText.empty() && stderrText.back() != '\n')
            stderrText += "\n";
        stderrText +=
            "[hint] Each python_run_script args line is passed to the script as ONE argv token. The line \"" +
            token +
            "\" became a single token, which argument parsers reject. Put the flag and its value on "
            "separate lines, or write it as one token with '=' (e.g. --flag=value).";
        // One hint per run is enough, so the first matching token ends the search.
        return;
    }
}
std::string BuildRunScriptEcho(const std::string& displayName, const std::vector<std::string>& tokens) {
    std::string echo = displayName.empty() ? "python_run_script" : "python_run_script " + displayName;
    if (tokens.empty())
        return echo;
    std::string joined;
    for (const std::string& token : tokens) {
        std::string shown;
        for (char c : token) {
            // Dropping the carriage return makes a Windows line end show as one mark instead of
            // two.
            if (c == '\r')
                continue;
            if (c == '\n')
                shown += "\xE2\x8F\x8E"; // ⏎
            else
                shown += c;
        }
        // Cut before the quoting below, so that a long token still gets its closing quote. The
        // limit counts bytes, and a line-break mark takes three of them.
        if (shown.size() > 80)
            shown = TruncateUtf8(shown, 80) + "\xE2\x80\xA6"; // …
        // An empty token is shown as a pair of quotes. This also means shown is never empty when
        // joined, so the test for the separating space holds from the second token on.
        if (shown.empty() || shown.find_first_of(" \t\"") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : shown)
                quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
            shown = quoted + "\"";
        }
        joined += (joined.empty() ? "" : " ") + shown;
    }
    // The limit covers the arguments alone; the tool and script names are added afterwards and are
    // never cut.
    if (joined.size() > 240)
        joined = TruncateUtf8(joined, 240) + "\xE2\x80\xA6";
    return echo + " " + joined;
}
