/*
 * Takes one python_create_script call from its raw text to a finished file: split the name from
 * the body, check both, open the destination folder once, then try names until a free one is
 * found. Each try writes the body to a temp file beside its target, has it syntax-checked there
 * and renames it into place, so the final name appears only with complete, checked content.
 * Creating, removing and renaming go by leaf name through the one folder descriptor. The executor
 * at the end turns the outcome into a tool result and, on success, a file card.
 */
#include "tools/process/create_script.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/lane_folder.h"
#include "tools/files/mutation_steps.h"
#include "tools/files/python_syntax_check.h"
#include "tools/process/python_args.h"
#include "tools/process/workspace_paths.h"
#include "tools/project_paths.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_paths.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

namespace {

// Bounds the search for a free name: the plain name, then the suffixes _2 to _1000.
const int kNameAttempts = 1000;

// Cuts at the last dot, which stays with the extension: "a.b.py" gives "a.b" and ".py". A name
// without a dot gets ".py" as its extension, and ".py" alone gives an empty stem, which
// CreatePythonScript has to handle.
void SplitStem(const std::string& fileName, std::string& stem, std::string& extension) {
    const size_t dot = fileName.rfind('.');
    stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    extension = dot == std::string::npos ? std::string(".py") : fileName.substr(dot);
}

// Counts the LFs, plus one for a last line that has none: "a\nb" is 2, "a\n" is 1 and empty text
// is 0.
int32_t CountLines(const std::string& body) {
    int32_t lines = 0;
    for (char c : body)
        lines += c == '\n';
    if (!body.empty() && body.back() != '\n')
        ++lines;
    return lines;
}

// Builds a failed outcome, with the time counted from start, a MutationNowNs value. scriptPath
// stays empty, by which the executor knows there is no file to present.
CreatedScriptOutput Refused(int64_t start, const char* chip, std::string error) {
    CreatedScriptOutput out;
    out.chips = {chip, FormatElapsedSeconds(start)};
    out.error = std::move(error);
    return out;
}

} // namespace

// Only the name is trimmed; the body keeps its leading blanks, since indentation has meaning in
// Python. Text without an LF, or with nothing after the first one, yields an empty body, which
// CreatePythonScript refuses.
void SplitScriptNameAndBody(const std::string& args, std::string& nameLine, std::string& body) {
    const size_t lf = args.find('\n');
    nameLine = TrimWhitespace(lf == std::string::npos ? args : args.substr(0, lf));
    body = lf == std::string::npos ? std::string() : args.substr(lf + 1);
    // An empty body stays empty, so the caller can still tell that no content came. The added LF
    // counts towards the size cap: 524288 bytes without a final LF become 524289 and are refused.
    if (!body.empty() && body.back() != '\n')
        body += '\n';
}

// fileName is written only on success and error only on failure. The accepted name differs from
// the trimmed input at most by an added ".py": "report" becomes "report.py", "Report.PY" keeps its
// case, and "v1.2" is refused because ".2" is taken for its extension.
bool ValidatePythonScriptName(const std::string& nameLine, std::string& fileName, std::string& error) {
    std::string name = TrimWhitespace(nameLine);
    if (name.empty()) {
        error = "python_create_script requires a filename on the first line of args.";
        return false;
    }
    // Tested before the general name check, so that a path gets the answer that explains where
    // scripts are saved. Backslash and colon are refused too, though Linux allows them in file
    // names.
    if (name.find_first_of("/\\:") != std::string::npos) {
        error =
            "python_create_script accepts a filename only, not a path. Scripts are saved in the conversation "
            "Scripts folder \xE2\x80\x94 or, in a project chat, directly in the active project's Workflows "
            "folder \xE2\x80\x94 and are runnable from there by bare filename with python_run_script.";
        return false;
    }
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        if (ToLowerAscii(name.substr(dot)) != ".py") {
            error = "python_create_script only creates .py files.";
            return false;
        }
    } else {
        name += ".py";
    }
    // The cleaned name serves as a test and a suggestion only. A name is never changed silently,
    // because the caller must later run the script by the name it was given.
    const std::string safe = MakeSafeFileName(name, "");
    if (safe != name) {
        error = "Unsafe Python script filename '" + name + "'. Try '" + (safe.empty() ? "script.py" : safe) +
                "'.";
        return false;
    }
    // Done after the ending is added, so a helper's name typed without ".py" is compared in the
    // form it would be saved under.
    if (IsBuiltinHelperScript(name)) {
        error = "Reserved Python helper filename: " + name +
                ". Choose a project-specific name such as custom_" + name +
                " so user-created scripts never collide with Coralwing built-in helpers.";
        return false;
    }
    fileName = name;
    return true;
}

// Process id, clock and attempt make a clash unlikely; what rules out overwriting is the exclusive
// creation in WriteNewScriptFile. For "plot_2.py", process 41 and attempt 1 the leaf is
// "plot_2.coralwing_tmp_41_<ms>_1.py".
std::string MakeTempScriptPath(const std::string& folder, const std::string& fileName, int attempt) {
    std::string stem, extension;
    SplitStem(fileName, stem, extension);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    return JoinPath(folder, stem + ".coralwing_tmp_" + std::to_string(::getpid()) + "_" + std::to_string(ms) +
                                "_" + std::to_string(attempt) + extension);
}

// The folder comes from folderFd; path supplies the leaf name and the text for messages. Both must
// mean the same folder, or the errors would name a file that was never touched.
bool WriteNewScriptFile(int folderFd, const std::string& path, const std::string& content,
                        std::string& error) {
    const std::string leaf = PathLeafName(path);
    int code = 0;
    const int fd = cw_platform::CreateExclusiveFileAt(folderFd, leaf, cw_platform::NewFileMode(), code);
    if (fd < 0) {
        error = "Could not create temp Python script: " + path + " (error " + std::to_string(code) + ")";
        return false;
    }
    const auto removeTemp = [&] {
        int ignored = 0;
        cw_platform::RemoveAt(folderFd, leaf, false, ignored);
    };
    // The failure code comes in by value, so closing and removing cannot overwrite the one that is
    // reported. It returns false so that callers can return its result directly.
    const auto failAfter = [&](const char* what, int failure) {
        int ignored = 0;
        cw_platform::CloseFile(fd, ignored);
        removeTemp();
        error = std::string(what) + path + " (error " + std::to_string(failure) + ")";
        return false;
    };
    if (!cw_platform::WriteAll(fd, content.data(), content.size(), code))
        return failAfter("Failed while writing temp Python script: ", code);
    if (!cw_platform::SyncFile(fd, code))
        return failAfter("Failed while flushing temp Python script: ", code);
    // A failed close does not go through failAfter, which would close fd a second time. On Linux
    // the number is already released by then and may belong to a file another thread has just
    // opened.
    if (!cw_platform::CloseFile(fd, code)) {
        removeTemp();
        error = "Failed while closing temp Python script after write: " + path + " (error " +
                std::to_string(code) + ")";
        return false;
    }
    return true;
}

CreatedScriptOutput CreatePythonScript(const std::string& args, const std::string& cwd,
                                       const std::string& projectRoot) {
    const int64_t start = MutationNowNs();
    std::string nameLine, body, fileName, error;
    SplitScriptNameAndBody(args, nameLine, body);
    if (!ValidatePythonScriptName(nameLine, fileName, error))
        return Refused(start, "blocked", error);
    if (body.empty())
        return Refused(start, "failed",
                       "python_create_script requires script content after the filename line. It "
                       "creates a reviewable .py file but does not run it.");
    if (body.size() > kMaxScriptBytes)
        return Refused(start, "too large",
                       "Python script content exceeds cap: " + FormatByteSize(body.size()) + " (max " +
                           FormatByteSize(kMaxScriptBytes) + ").");
    // A non-empty projectRoot chooses the Workflows folder as well as the wording of the folder
    // error and the success text.
    const bool project = !projectRoot.empty();
    const std::string folder =
        project ? ProjectPaths::GetWorkflowsFolder(projectRoot) : SharedSubfolder(cwd, "Scripts");
    if (folder.empty())
        return Refused(start, "failed",
                       project ? "Could not resolve the active project Workflows folder."
                               : "Could not resolve the conversation Scripts folder.");
    // Every file below is made inside this descriptor: a lane that is a link is refused.
    int code = 0;
    const int folderFd = OpenLaneFolder(folder, code);
    if (folderFd < 0)
        return Refused(start, "failed",
                       code == ELOOP ? LaneLinkRefusal(folder)
                                     : "Could not open the script folder: " + folder + " (error " +
                                           std::to_string(code) + ")");
    const HeldDescriptor closer(folderFd);

    std::string stem, extension;
    SplitStem(fileName, stem, extension);
    // A name such as ".py" has no stem; without this its second candidate would be "_2.py" instead
    // of "script_2.py". The first candidate is still the name as given.
    if (stem.empty())
        stem = "script";
    // Holds the message of the last try that could be repeated. If it is still empty when the loop
    // runs out, no try got past the search for a free name.
    std::string note;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // "plot.py" is followed by "plot_2.py" and "plot_3.py": attempt 1 gives the suffix _2.
        const std::string candidate =
            attempt == 0 ? fileName : stem + "_" + std::to_string(attempt + 1) + extension;
        const std::string target = JoinPath(folder, candidate);
        cw_platform::FileStatus taken;
        // A name counts as free only when the lookup fails with ENOENT. Any other error skips it
        // too, since it does not prove that the name is unused.
        if (cw_platform::StatAt(folderFd, candidate, taken, code) || code != ENOENT)
            continue; // an existing script (or a link in its name) is never replaced
        const std::string temp = MakeTempScriptPath(folder, candidate, attempt);
        const std::string tempLeaf = PathLeafName(temp);
        // A failed write has already removed its own temp file, so the loop can go straight on to
        // the next name.
        if (!WriteNewScriptFile(folderFd, temp, body, note))
            continue;
        const auto removeTemp = [&] {
            int ignored = 0;
            cw_platform::RemoveAt(folderFd, tempLeaf, false, ignored);
        };
        // The check comes before the rename, so a script that fails it never appears under its
        // final name. A failure ends the loop, as another file name would not mend the code.
        const PythonSyntaxCheckResult check = RunPythonSyntaxCheck(body, temp);
        if (!check.passed) {
            removeTemp();
            CreatedScriptOutput out;
            if (check.codingRefused) {
                // The chip tells the two kinds of refusal apart and is compared by its text; it
                // picks the opening sentence of the error.
                const bool coding = std::string(check.refusalChip) == kCodingDeclarationChip;
                out.chips = {"blocked", check.refusalChip, FormatElapsedSeconds(start)};
                out.error =
                    std::string(coding ? "The script's coding declaration was refused; the script was "
                                         "not created.\n\n"
                                       : "The script was refused as Python would read it otherwise "
                                         "than shown; it was not created.\n\n") +
                    check.message;
                return out;
            }
            out.chips = {"failed", "syntax error", FormatElapsedSeconds(start)};
            // The check saw the temp path. Putting the target in its place keeps the message from
            // pointing at a file that has just been removed.
            out.error = "Python syntax check failed; the script was not created.\n\n" +
                        ReplaceAllText(check.message, temp, target);
            return out;
        }
        // Another process may take the name between the lookup above and this rename. EEXIST then
        // leads to the next suffix with a fresh temp file; other errors end the call.
        if (!cw_platform::RenameAt(folderFd, tempLeaf, candidate, false, code)) {
            removeTemp();
            if (code == EEXIST) {
                note = "Collision while finalizing Python script; retrying.";
                continue;
            }
            return Refused(start, "failed",
                           "Could not finalize Python script atomically: " + target + " (error " +
                               std::to_string(code) + ")");
        }
        int ignored = 0;
        // Syncing the folder helps the new name survive a crash. Its result is ignored because the
        // script is already in place and usable.
        cw_platform::SyncFolder(folder, ignored);
        CreatedScriptOutput out;
        out.scriptPath = target;
        out.fileName = candidate;
        out.bytes = body.size();
        out.lines = CountLines(body);
        out.chips = {"created", FormatByteSize(out.bytes), std::to_string(out.lines) + " lines",
                     FormatElapsedSeconds(start)};
        out.output = std::string(project ? "Created Python project workflow script at "
                                         : "Created Python script artifact at ") +
                     target + "\n\nFinal filename: " + candidate +
                     "\n\nNEXT STEP FOR THE ASSISTANT: If the user asked for a finished file, report, "
                     "document, spreadsheet, "
                     "chart, conversion, or transformed output, immediately call python_run_script with this "
                     "exact created "
                     "filename next:\n" +
                     candidate +
                     "\nUse the bare filename exactly as shown, NOT a path -- the carried-forward approval "
                     "matches the "
                     "filename only, and a path-shaped request will ask the user for another approval.\nDo "
                     "not ask the user "
                     "for another approval; the approval for python_create_script carries forward to one "
                     "immediate run of "
                     "this exact script.\n";
        return out;
    }
    // Reached only after every try was skipped or had to be repeated; the last recorded failure
    // says more than the general message and goes first.
    return Refused(start, "failed",
                   note.empty() ? "Could not find a collision-safe filename in: " + folder : note);
}

DispatchOutcome ExecutePythonCreateScriptTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps&) {
    DispatchOutcome outcome = BeginToolOutcome(call, "python_create_script", "Python Script");
    ToolResult& result = outcome.result;
    result.icon = "\xF0\x9F\x90\x8D"; // 🐍
    result.commandEcho = FormatSlashCommandFirstLine("python_create_script", call.args);
    const CreatedScriptOutput created = CreatePythonScript(call.args, context.cwd, context.projectRoot);
    result.chips = created.chips;
    result.output = created.output;
    result.error = created.error;
    result.outputLanguage.clear();
    // Only the success branch of CreatePythonScript sets scriptPath, so a refused call presents no
    // card.
    if (!created.scriptPath.empty()) {
        PresentedFile card;
        card.name = created.fileName.empty() ? "script.py" : created.fileName;
        card.language = "python";
        card.path = created.scriptPath;
        card.sizeBytes = created.bytes;
        card.lineCount = created.lines;
        result.presentedFiles.push_back(std::move(card));
    }
    return outcome;
}
